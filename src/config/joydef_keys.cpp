// The keys a binding box can capture, by DirectInput scan code.
#include "config/joydef.h"

// Rows ascend by scan code but leave gaps (83 is followed by 86, 88 by 100), so a scan code is not
// an index here and has to be searched for. The second value tells apart keys whose low byte is
// the same: RETURN is 0x0D and NUMPADENTER 0x100D. A row added here needs joydef_key_count raised
// with it, since surplus initializers do not compile.
const joydef_key joydef_keys[joydef_key_count] = {
    {1, 0x1B, "ESC"}, {2, 0x31, "1"}, {3, 0x32, "2"}, {4, 0x33, "3"}, {5, 0x34, "4"}, {6, 0x35, "5"},
    {7, 0x36, "6"}, {8, 0x37, "7"}, {9, 0x38, "8"}, {10, 0x39, "9"}, {11, 0x30, "0"}, {12, 0xBD, "MINUS"},
    {13, 0xBB, "="}, {14, 0x08, "BACKSPACE"}, {15, 0x09, "TAB"}, {16, 0x51, "Q"}, {17, 0x57, "W"},
    {18, 0x45, "E"}, {19, 0x52, "R"}, {20, 0x54, "T"}, {21, 0x59, "Y"}, {22, 0x55, "U"}, {23, 0x49, "I"},
    {24, 0x4F, "O"}, {25, 0x50, "P"}, {26, 0xDB, "LBRACKET"}, {27, 0xDD, "RBRACKET"}, {28, 0x0D, "RETURN"},
    {29, 0xA2, "LCTRL"}, {30, 0x41, "A"}, {31, 0x53, "S"}, {32, 0x44, "D"}, {33, 0x46, "F"}, {34, 0x47, "G"},
    {35, 0x48, "H"}, {36, 0x4A, "J"}, {37, 0x4B, "K"}, {38, 0x4C, "L"}, {39, 0xBA, ";"}, {40, 0xDE, "'"},
    {41, 0xC0, "GRAVE"}, {42, 0xA0, "LSHIFT"}, {43, 0xDC, "\\"}, {44, 0x5A, "Z"}, {45, 0x58, "X"},
    {46, 0x43, "C"}, {47, 0x56, "V"}, {48, 0x42, "B"}, {49, 0x4E, "N"}, {50, 0x4D, "M"}, {51, 0xBC, ","},
    {52, 0xBE, "."}, {53, 0xBF, "/"}, {54, 0xA1, "RSHIFT"}, {55, 0x6A, "MULTIPLY"}, {56, 0xA4, "LMENU"},
    {57, 0x20, "SPACE"}, {58, 0x14, "CAPITAL"}, {59, 0x70, "F1"}, {60, 0x71, "F2"}, {61, 0x72, "F3"},
    {62, 0x73, "F4"}, {63, 0x74, "F5"}, {64, 0x75, "F6"}, {65, 0x76, "F7"}, {66, 0x77, "F8"},
    {67, 0x78, "F9"}, {68, 0x79, "F10"}, {69, 0x90, "NUMLOCK"}, {70, 0x91, "SCROLL"}, {71, 0x67, "NUMPAD7"},
    {72, 0x68, "NUMPAD8"}, {73, 0x69, "NUMPAD9"}, {74, 0x6D, "SUBTRACT"}, {75, 0x64, "NUMPAD4"},
    {76, 0x65, "NUMPAD5"}, {77, 0x66, "NUMPAD6"}, {78, 0x6B, "ADD"}, {79, 0x61, "NUMPAD1"},
    {80, 0x62, "NUMPAD2"}, {81, 0x63, "NUMPAD3"}, {82, 0x60, "NUMPAD0"}, {83, 0x6E, "DECIMAL"},
    {86, 0xE2, "OEM_102"}, {87, 0x7A, "F11"}, {88, 0x7B, "F12"}, {100, 0x7C, "F13"}, {101, 0x7D, "F14"},
    {102, 0x7E, "F15"}, {112, 0x15, "KANA"}, {121, 0x1C, "CONVERT"}, {156, 0x100D, "NUMPADENTER"},
    {157, 0x1011, "RCTRL"}, {181, 0x106F, "DIVIDE"}, {184, 0xA5, "RMENU"}, {199, 0x1024, "HOME"},
    {200, 0x1026, "UP"}, {201, 0x1021, "PGUP"}, {203, 0x1025, "LEFT"}, {205, 0x1027, "RIGHT"},
    {207, 0x1023, "END"}, {208, 0x1028, "DOWN"}, {209, 0x1022, "PGDN"}, {210, 0x102D, "INSERT"},
    {211, 0x102E, "DELETE"}, {219, 0x5B, "LWIN"}, {220, 0x5C, "RWIN"}, {221, 0x5D, "APPS"},
};

// Searches the table from the top; 28 yields the RETURN row, while 84 or a negative code yields
// null, so callers must test the result. The pointer leads into the constant table and is not the
// caller's to free.
const joydef_key* joydef_key_of_scan(int scan_code)
{
    for (const joydef_key& row : joydef_keys)
        if (int(row.scan_code) == scan_code)
            return &row;
    return nullptr;
}

// These are second-column values, not scan codes: F1 to F10 and ESC, with F11 (0x7A) and F12
// (0x7B) left out. The vector is built during static initialization, so static initializers in
// other source files cannot count on it being filled.
const std::vector<uint32_t> joydef_main_loop_keys = {0x70, 0x71, 0x72, 0x73, 0x74, 0x75,
                                                     0x76, 0x77, 0x78, 0x79, 0x1B};
