// Ends through std::terminate, linked with the shipped program's terminate handler:
//   throw     an uncaught std::invalid_argument
//   none      std::terminate with no exception in flight
#include <cstring>
#include <exception>
#include <stdexcept>

int main(int argc, char** argv)
{
    if (argc >= 2 && std::strcmp(argv[1], "throw") == 0)
        throw std::invalid_argument("the probe's own exception");
    if (argc >= 2 && std::strcmp(argv[1], "none") == 0)
        std::terminate();
    return 2;
}
