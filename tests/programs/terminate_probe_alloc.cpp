// The probe's failed allocation, compiled as the product's code is (without exception
// tables): the throw reaches the terminate handler through these frames' unwind data alone.
#include <string>

namespace {

[[gnu::noinline]] std::size_t Grow(std::string& text)
{
    // More than any machine can give: operator new fails and throws std::bad_alloc.
    text.reserve(text.max_size());
    return text.capacity();
}

}  // namespace

[[gnu::noinline]] std::size_t FailAllocation()
{
    std::string text = "a text that lives across the throw";
    return Grow(text) + text.size();
}
