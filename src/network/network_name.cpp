/*
 * Recognises network port names and splits them into protocol, host, port and options, without
 * resolving or connecting. The options are cut off at the first '?' and parsed first; then the
 * scheme picks the protocol and a colon divides host from port. The result is reset at the start
 * and may be partly filled on failure, so use it only after true.
 */
#include "network/network_name.h"

#include <cstdio>
#include <cstring>

#include "transport/failure_detail.h"

namespace zelvo::network {
namespace {

constexpr char kRfc2217[] = "rfc2217://";
constexpr char kSocket[] = "socket://";
constexpr char kReconnect[] = "reconnect";

// ASCII only: a scheme is letters, digits and a few signs, whatever the host's locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only text is lowered, so prefix must be lower case already. A shorter text fails at its
// terminating zero, before anything past it is read.
bool starts_with(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (lower(*text) != *prefix) {
            return false;
        }
    }
    return true;
}

// "?reconnect", options joined by '&'; null: none. False, the option named in the failure
// detail, for one there is none of.
bool parse_options(const char* options, NetworkName& out) {
    if (options == nullptr) {
        return true;
    }
    // Skips the '?' that options points at. An empty option, as in a bare "?" or after a trailing
    // '&', matches nothing and is refused.
    for (const char* option = options + 1;;) {
        const char* end = std::strchr(option, '&');
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - option) : std::strlen(option);
        // Comparing lengths first rejects "reconnects" and "recon" alike. Unlike the scheme, the
        // option is matched in its exact case.
        if (length == std::strlen(kReconnect) && std::strncmp(option, kReconnect, length) == 0) {
            out.reconnect = true;
        } else {
            transport::set_whole_failure_reason(
                "there is no option '%.*s' (the one option is "
                "?reconnect)",
                static_cast<int>(length < 64 ? length : 64), option);
            return false;
        }
        if (end == nullptr) {
            return true;
        }
        option = end + 1;
    }
}

}  // namespace

bool is_network_name(const char* name) {
    return starts_with(name, kRfc2217) || starts_with(name, kSocket);
}

bool parse_network_name(const char* full_name, NetworkName& out) {
    out = NetworkName{};
    // The address ends where the options begin.
    char name[sizeof out.host + 32];
    const char* options = std::strchr(full_name, '?');
    const std::size_t address_length =
        options != nullptr ? static_cast<std::size_t>(options - full_name) : std::strlen(full_name);
    // Checked before the copy below: name has 288 bytes, so an address of up to 287 fits with its
    // terminator.
    if (address_length >= sizeof name || !parse_options(options, out)) {
        return false;
    }
    std::memcpy(name, full_name, address_length);
    name[address_length] = '\0';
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
        // Without a colon, both pointers are null and the next check refuses the name.
        colon = std::strrchr(rest, ':');
        host_end = colon;
    }
    if (colon == nullptr || host_end == host) {
        return false;
    }
    const std::size_t host_length = static_cast<std::size_t>(host_end - host);
    const char* port = colon + 1;
    const std::size_t port_length = std::strlen(port);
    // Both limits leave a byte for the terminator: at most 255 bytes of host and 7 of port.
    if (host_length >= sizeof out.host || port_length == 0 || port_length >= sizeof out.port) {
        return false;
    }
    unsigned long number = 0;
    for (const char* p = port; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') {
            return false;  // a path after the port is not supported
        }
        number = number * 10 + static_cast<unsigned long>(*p - '0');  // at most 7 digits
    }
    if (number < 1 || number > 65535) {
        return false;  // the resolver would wrap it and reach another server
    }
    // No terminator is written: the reset at the top zeroed host, and the length check leaves its
    // last byte untouched.
    std::memcpy(out.host, host, host_length);
    // Printed from the number, so leading zeros go: "0002217" becomes "2217".
    std::snprintf(out.port, sizeof out.port, "%lu", number);
    return true;
}

}  // namespace zelvo::network
