// The members of the C++ library's copy-on-write std::string that its exception classes
// (std::logic_error, std::length_error, ...) keep their message in, compiled here from the
// library's own headers. The linker then never takes the library's cow-string-inst.o for
// them, whose 200 functions GNU ld would all keep, each having unwind data (.pdata): 25 KB.
// Linked as an object file, like the terminate handler, so that it comes before the library.
#define _GLIBCXX_USE_CXX11_ABI 0
#include <string>

template void std::string::swap(std::string&);
template std::string& std::string::assign(const std::string&);
template char* std::string::_S_construct(size_type, char, const allocator_type&);
template void std::string::_Rep::_M_destroy(const allocator_type&);
template void std::string::_Rep::_M_dispose(const allocator_type&);
template char* std::string::_Rep::_M_clone(const allocator_type&, size_type);
template std::string::_Rep* std::string::_Rep::_S_create(size_type, size_type,
                                                          const allocator_type&);
