// Ends through std::terminate, linked with the shipped program's terminate handler:
//   throw     an uncaught std::invalid_argument
//   none      std::terminate with no exception in flight
//   alloc     a failed allocation in code built as the product's (terminate_probe_alloc.cpp)
#include <cstring>
#include <exception>
#include <stdexcept>

std::size_t FailAllocation();

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "throw") == 0)
        throw std::invalid_argument("the probe's own exception");
    if (argc >= 2 && std::strcmp(argv[1], "none") == 0)
        std::terminate();
    if (argc >= 2 && std::strcmp(argv[1], "alloc") == 0)
        return FailAllocation() != 0 ? 0 : 1;
    return 2;
}
