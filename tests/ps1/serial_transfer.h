#pragma once

#include "ps1/sio.h"

#include <cstdint>
#include <string>
#include <vector>

// One exchange with a device as the port runs it: the address byte, then the
// bytes until the device stops. Each reply is written "xx" and followed by
// '+' when the byte was acknowledged, so that a sequence reads like a log:
// "41+ 5A+ FF+ FF" is a digital poll whose last byte has no acknowledge.
inline std::string serial_transfer(sio_device& device, std::uint8_t address, const std::vector<std::uint8_t>& bytes)
{
    if (!device.select(address))
        return "(no select)";
    std::string log;
    char text[8];
    for (std::size_t i = 0; i < bytes.size(); i++) {
        std::uint8_t reply = 0xEE;
        bool more = device.exchange(bytes[i], reply);
        std::snprintf(text, sizeof text, "%s%02X%s", i ? " " : "", reply, more ? "+" : "");
        log += text;
        if (!more)
            break;
    }
    return log;
}

// Bytes from hex text: "42 00 00".
inline std::vector<std::uint8_t> hex_bytes(const std::string& text)
{
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < text.size() + 1;) {
        while (i < text.size() && text[i] == ' ')
            i++;
        if (i >= text.size())
            break;
        out.push_back(std::uint8_t(std::stoul(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}
