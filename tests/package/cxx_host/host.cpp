// With a port name: the device's version through zelvo::Port. Without: that it loaded.
#include <cstdio>
#include <zelvo/port.hpp>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("loaded\n");
        return 0;
    }
    try {
        zelvo::Port port(argv[1]);
        const std::vector<std::uint8_t> version = port.version();
        std::printf("%.*s", static_cast<int>(version.size()),
                    reinterpret_cast<const char*>(version.data()));
        return version.empty() ? 1 : 0;
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
        return 3;
    }
}
