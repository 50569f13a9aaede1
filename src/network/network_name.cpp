#include "network/network_name.h"

#include <cstdio>
#include <cstring>

namespace zelvo::network {
namespace {

constexpr char kRfc2217[] = "rfc2217://";
constexpr char kSocket[] = "socket://";

// ASCII only: a scheme is letters, digits and a few signs, whatever the host's locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (lower(*text) != *prefix) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool is_network_name(const char* name) {
    return starts_with(name, kRfc2217) || starts_with(name, kSocket);
}

bool parse_network_name(const char* name, NetworkName& out) {
    out = NetworkName{};
    const char* rest = nullptr;
    if (starts_with(name, kRfc2217)) {
        out.protocol = NetworkProtocol::rfc2217;
        rest = name + std::strlen(kRfc2217);
    } else if (starts_with(name, kSocket)) {
        out.protocol = NetworkProtocol::raw;
        rest = name + std::strlen(kSocket);
    } else {
        return false;
    }
    const char* host = rest;
    const char* host_end = nullptr;
    const char* colon = nullptr;
    if (*rest == '[') {  // [IPv6]:port
        host = rest + 1;
        host_end = std::strchr(host, ']');
        if (host_end == nullptr || host_end[1] != ':') {
            return false;
        }
        colon = host_end + 1;
    } else {
        colon = std::strrchr(rest, ':');
        host_end = colon;
    }
    if (colon == nullptr || host_end == host) {
        return false;
    }
    const std::size_t host_length = static_cast<std::size_t>(host_end - host);
    const char* port = colon + 1;
    const std::size_t port_length = std::strlen(port);
    if (host_length >= sizeof out.host || port_length == 0 || port_length >= sizeof out.port) {
        return false;
    }
    unsigned long number = 0;
    for (const char* p = port; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;  // a path or options after the port are not supported
        }
        number = number * 10 + static_cast<unsigned long>(*p - '0');  // at most 7 digits
    }
    if (number < 1 || number > 65535) {
        return false;  // the resolver would wrap it and reach another server
    }
    std::memcpy(out.host, host, host_length);
    std::snprintf(out.port, sizeof out.port, "%lu", number);
    return true;
}

}  // namespace zelvo::network
