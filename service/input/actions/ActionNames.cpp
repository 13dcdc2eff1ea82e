/*
 * Turns the text of action configuration into numbers. Each vocabulary is a lazily built static
 * map from name to value, and the public functions look names up in it with exact comparison; most
 * of them return 0 when the name is unknown. Mouse data and message parameters depend on context:
 * the mouse flags decide how mouse-data text is read, and the message decides how wparam and
 * lparam text are read. A key-message lparam is assembled from a repeat count, the scan code of
 * the key and the extended and key-up bits.
 */
#include "service/input/actions/ActionNames.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "commonlib/text/StringHelpers.h"
#include "platform/input/VirtualKeyTable.h"

namespace KX_MT_Service {
namespace {

using NameTable = std::map<std::string, std::int32_t>;

// Returns fallback, 0 by default, for any missing name, so an unknown name cannot be told apart
// from a name whose value is 0.
std::int32_t Lookup(const NameTable& table, const std::string& text, std::int32_t fallback = 0) {
    const auto it = table.find(text);
    return it == table.end() ? fallback : it->second;
}

// The only table whose misses the caller sees: InputActionTypeFromName reports an unknown name as
// false instead of returning 0.
const NameTable& ActionTypes() {
    static const NameTable table = {{"mouse", 0},   {"key", 1},     {"hardware", 2},
                                    {"message", 3}, {"command", 4}, {"auto_back_mouse", 5}};
    return table;
}

// Each flag is a single bit, and the empty name maps to 0 explicitly; one call resolves one name,
// never a combination.
const NameTable& MouseFlags() {
    static const NameTable table = {{"", 0},         {"move", 1},        {"leftdown", 2},     {"leftup", 4},
                                    {"rightdown", 8}, {"rightup", 16},    {"middledown", 32},  {"middleup", 64},
                                    {"xdown", 128},  {"xup", 256},       {"wheel", 2048},     {"vritualdesk", 16384},
                                    {"absolute", 32768}};
    return table;
}

// Key names by virtual-key code, in code order; a code may carry two names.
const std::vector<std::pair<int, const char*>>& KeyNameList() {
    // Built in ascending code order; codes 21 and 25 each appear twice, so two names resolve to
    // the same key.
    static const std::vector<std::pair<int, const char*>> list = [] {
        std::vector<std::pair<int, const char*>> names = {
            {1, "lbutton"},     {2, "rbutton"},      {3, "cancel"},      {4, "mbutton"},    {5, "xbutton1"},
            {6, "xbutton2"},    {8, "back"},         {9, "tab"},         {12, "clear"},     {13, "return"},
            {16, "shift"},      {17, "control"},     {18, "menu"},       {19, "pause"},     {20, "capital"},
            {21, "kana"},       {21, "hangeul"},     {23, "junja"},      {24, "final"},     {25, "hanja"},
            {25, "kanji"},      {27, "escape"},      {28, "convert"},    {29, "nonconvert"}, {30, "accept"},
            {31, "modechange"}, {32, "space"},       {33, "prior"},      {34, "next"},      {35, "end"},
            {36, "home"},       {37, "left"},        {38, "up"},         {39, "right"},     {40, "down"},
            {41, "select"},     {42, "print"},       {43, "execute"},    {44, "snapshot"},  {45, "insert"},
            {46, "delete"},     {47, "help"},
        };
        static const char* const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
        for (int i = 0; i < 10; ++i) {
            // Digit keys take codes 48 to 57, matching their ASCII characters.
            names.emplace_back(48 + i, digits[i]);
        }
        static const char* const letters[] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                              "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};
        for (int i = 0; i < 26; ++i) {
            // Letter keys take codes 65 to 90, matching the uppercase ASCII letters, while their
            // names are lowercase.
            names.emplace_back(65 + i, letters[i]);
        }
        names.insert(names.end(), {{91, "lwin"}, {92, "rwin"}, {93, "apps"}, {95, "sleep"}});
        static const char* const pad[] = {"num0", "num1", "num2", "num3", "num4",
                                          "num5", "num6", "num7", "num8", "num9"};
        for (int i = 0; i < 10; ++i) {
            names.emplace_back(96 + i, pad[i]);
        }
        names.insert(names.end(), {{106, "multiply"}, {107, "add"}, {108, "separator"}, {109, "substract"},
                                   {110, "decimal"}, {111, "divide"}});
        static const char* const fkeys[] = {"f1",  "f2",  "f3",  "f4",  "f5",  "f6",  "f7",  "f8",
                                            "f9",  "f10", "f11", "f12", "f13", "f14", "f15", "f16",
                                            "f17", "f18", "f19", "f20", "f21", "f22", "f23", "f24"};
        for (int i = 0; i < 24; ++i) {
            names.emplace_back(112 + i, fkeys[i]);
        }
        names.insert(names.end(),
                     {{144, "numlock"},         {145, "scroll"},          {146, "oemnecequal"},
                      {147, "oemfjmasshou"},    {148, "oemfjtouroku"},    {149, "oemfjloya"},
                      {150, "oemfjroya"},       {160, "lshift"},          {161, "rshift"},
                      {162, "lcontrol"},        {163, "rcontrol"},        {164, "lmenu"},
                      {165, "rmenu"},           {166, "browserback"},     {167, "browserforward"},
                      {168, "browserrefresh"},  {169, "browserstop"},     {170, "browsersearch"},
                      {171, "browserfavorites"}, {172, "browserhome"},    {173, "volumemute"},
                      {174, "volumedown"},      {175, "volumeup"},        {176, "medianexttrack"},
                      {177, "mediaprevtrack"},  {178, "mediastop"},       {179, "mediapalypause"},
                      {180, "launchmail"},      {181, "launchmediaselect"}, {182, "launchapp1"},
                      {183, "launchapp2"},      {186, "oem1"},            {187, "oemplus"},
                      {188, "oemcomma"},        {189, "oemminus"},        {190, "oemperiod"},
                      {191, "oem2"},            {192, "oem3"},            {219, "oem4"},
                      {220, "oem5"},            {221, "oem6"},            {222, "oem7"},
                      {223, "oem8"}});
        return names;
    }();
    return list;
}

const NameTable& KeyNames() {
    static const NameTable table = [] {
        NameTable names;
        // Codes without a name carry the empty name; the first of them is 0.
        names.emplace("", 0);
        // Every name in the list becomes a key, so both names of a code that has two resolve to
        // it.
        for (const auto& [code, name] : KeyNameList()) {
            names.emplace(name, code);
        }
        // Extra spellings are added after the list and, through emplace, cannot replace a name it
        // already holds.
        names.emplace("alt", 18);
        names.emplace("window", 91);
        names.emplace("windows", 91);
        names.emplace("win", 91);
        return names;
    }();
    return table;
}

const NameTable& MoveDirections() {
    // The direction values are odd numbers from 1 to 9; the empty name maps to 0, so a move with
    // no code text gets direction 0.
    static const NameTable table = {{"", 0}, {"right", 1}, {"up", 3}, {"left", 5}, {"down", 7}, {"needlocated", 9}};
    return table;
}

const NameTable& Locations() {
    // Looked up only after lowercasing, so "First" and "FIRST" both give 2.
    static const NameTable table = {{"needlocated", 1}, {"first", 2}, {"second", 3}};
    return table;
}

const NameTable& PointSelectors() {
    static const NameTable table = {{"top", 1}, {"first", 2}, {"center", 3}, {"last", 4}};
    return table;
}

const NameTable& Messages() {
    // Names are lowercase with the wm_ prefix and give the standard Windows message numbers; an
    // unknown name gives 0, which ParseMessage rejects.
    static const NameTable table = {
        {"wm_close", 16},         {"wm_quit", 18},          {"wm_cancelmode", 31},    {"wm_paint", 15},
        {"wm_printclient", 792},  {"wm_keydown", 256},      {"wm_keyup", 257},        {"wm_enable", 10},
        {"wm_syscommand", 274},   {"wm_showwindow", 24},    {"wm_size", 5},           {"wm_power", 72},
        {"wm_hscroll", 276},      {"wm_vscroll", 277},      {"wm_activate", 6},       {"wm_mousemove", 512},
        {"wm_lbuttondown", 513},  {"wm_lbuttonup", 514},    {"wm_lbuttondblclk", 515}, {"wm_rbuttondown", 516},
        {"wm_rbuttonup", 517},    {"wm_rbuttondblclk", 518}, {"wm_mbuttondown", 519}, {"wm_mbuttonup", 520},
        {"wm_mbuttondblclk", 521}, {"wm_mousewheel", 522},  {"wm_xbuttondown", 523},  {"wm_xbuttonup", 524},
        {"wm_xbuttondblclk", 525}};
    return table;
}

const std::map<std::int32_t, std::int32_t>& MessageMouseFlags() {
    // Maps mouse messages to the mouse flag with the same meaning, e.g. 513 (wm_lbuttondown) to 2
    // (leftdown); the double-click messages are absent and give 0.
    static const std::map<std::int32_t, std::int32_t> table = {{512, 1},  {513, 2},  {514, 4},    {516, 8},
                                                               {517, 16}, {519, 32}, {520, 64},   {522, 2048},
                                                               {523, 128}, {524, 256}};
    return table;
}

const NameTable& Targets() {
    static const NameTable table = {{"self", 0}, {"parent", 1}, {"grand", 2}, {"null", 3}, {"broadcast", 4}};
    return table;
}

const NameTable& WParamNames() {
    // Several names share a value, e.g. sb_lineup and sb_lineleft are both 0; pwr_fail is the only
    // negative one.
    static const NameTable table = {
        {"null", 0},           {"true", 1},            {"false", 0},             {"sc_close", 0xF060},
        {"sc_contexthelp", 0xF180}, {"sc_default", 0xF160}, {"sc_hotkey", 0xF150},  {"sc_hscroll", 0xF080},
        {"sc_keymenu", 0xF100}, {"sc_maximize", 0xF030}, {"sc_minimize", 0xF020},  {"sc_monitorpower", 0xF170},
        {"sc_mousemenu", 0xF090}, {"sc_move", 0xF010},   {"sc_nextwindow", 0xF040}, {"sc_prevwindow", 0xF050},
        {"sc_restore", 0xF120}, {"sc_tasklist", 0xF130}, {"sc_screensave", 0xF140}, {"sc_size", 0xF000},
        {"sc_vscroll", 0xF070}, {"size_maxhide", 4},     {"size_maximized", 2},    {"size_maxshow", 3},
        {"size_minimized", 1},  {"size_restored", 0},    {"pwr_ok", 1},            {"pwr_fail", -1},
        {"pwr_suspendrequest", 1}, {"pwr_suspendresume", 2}, {"pwr_criticalresume", 3}, {"sb_lineup", 0},
        {"sb_lineleft", 0},     {"sb_linedown", 1},      {"sb_lineright", 1},      {"sb_pageup", 2},
        {"sb_pageleft", 2},     {"sb_pagedown", 3},      {"sb_pageright", 3},      {"sb_thumbposition", 4},
        {"sb_thumbtrack", 5},   {"sb_top", 6},           {"sb_left", 6},           {"sb_bottom", 7},
        {"sb_right", 7},        {"sb_endscroll", 8},     {"wa_inactive", 0},       {"wa_active", 1},
        {"wa_clickactive", 2}};
    return table;
}

const NameTable& MousePosEngineNames() {
    static const NameTable table = {{"unknown", 0}, {"absolute", 1}, {"relative", 2}, {"abs_relative", 3}};
    return table;
}

const NameTable& InputEngineNames() {
    static const NameTable table = {{"unknown", 0}, {"input", 1}, {"directinput", 2}};
    return table;
}

constexpr std::int32_t kWmKeyDown = 256;
constexpr std::int32_t kWmKeyUp = 257;

// The float of a wheel amount; 0 for text without a number and for values that
// are not finite.
float WheelAmount(const std::string& text) {
    // std::from_chars accepts neither leading whitespace nor a '+' sign, so spaces, tabs and one
    // '+' are skipped here first.
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') {
        ++begin;
    }
    if (*begin == '+') {
        ++begin;
    }
    double value = 0.0;
    // Only a valid prefix is needed: "2.5abc" gives 2.5, while text that does not start with a
    // number fails and gives 0.
    const auto result = std::from_chars(begin, text.c_str() + text.size(), value);
    if (result.ec != std::errc() || !std::isfinite(value)) {
        return 0.0f;
    }
    const auto single = static_cast<float>(value);
    // A value that is finite as a double can still overflow a float; "1e300" becomes infinite here
    // and therefore gives 0.
    return std::isfinite(single) ? single : 0.0f;
}

}  // namespace

// type is written only on success; on failure it keeps whatever it held.
bool InputActionTypeFromName(const std::string& text, std::int32_t& type) {
    const auto it = ActionTypes().find(text);
    if (it == ActionTypes().end()) {
        return false;
    }
    type = it->second;
    return true;
}

std::uint16_t KeyCodeFromName(const std::string& text) {
    return static_cast<std::uint16_t>(Lookup(KeyNames(), text));
}

std::uint16_t MouseFlagFromName(const std::string& text) {
    return static_cast<std::uint16_t>(Lookup(MouseFlags(), text));
}

// Any message outside the mouse table, including the double-click messages, gives 0.
std::uint16_t MouseFlagOfMessage(std::int32_t message) {
    const auto it = MessageMouseFlags().find(message);
    return it == MessageMouseFlags().end() ? 0 : static_cast<std::uint16_t>(it->second);
}

std::int32_t MouseDataFromText(std::int32_t flags, const std::string& text) {
    // The wheel bit 2048 is checked before the move bit 1, so text is read as a wheel amount
    // whenever both bits are set.
    if (flags & 2048) {
        const float amount = WheelAmount(text);
        // A zero amount, including -0.0, returns plain 0 rather than the float's bit pattern.
        if (amount == 0.0f) {
            return 0;
        }
        std::int32_t bits = 0;
        // The caller gets the raw IEEE bits of the float; 1.0f arrives as 0x3F800000, not as the
        // integer 1.
        std::memcpy(&bits, &amount, sizeof bits);
        return bits;
    }
    if (flags & 1) {
        // Direction names are compared exactly, unlike the location names below, which are
        // lowercased first.
        return Lookup(MoveDirections(), text);
    }
    return Lookup(Locations(), ToLowerString(text));
}

int PointSelectorFromName(const std::string& text) {
    return Lookup(PointSelectors(), text);
}

// True for codes 33 to 40 (prior, next, end, home and the four arrows), 45 (insert) and 46
// (delete); MessageLParamFromText uses it to set bit 24.
bool IsExtendedKey(std::uint16_t vk) {
    return (vk >= 33 && vk <= 40) || vk == 45 || vk == 46;
}

std::int32_t MessageFromName(const std::string& text) {
    return Lookup(Messages(), text);
}

std::int32_t MessageTargetFromName(const std::string& text) {
    return Lookup(Targets(), text);
}

std::int32_t IntegerFromText(const std::string& text) {
    // Base 0 lets strtol choose decimal, hex or octal from the prefix; the long result is then
    // narrowed to 32 bits.
    const long value = std::strtol(text.c_str(), nullptr, 0);
    return static_cast<std::int32_t>(value);
}

std::int32_t MessageWParamFromText(const std::string& text, std::int32_t message) {
    // For key messages the wparam text is a key name, so "a" gives 65; the wparam names and
    // numbers below are not tried.
    if (message == kWmKeyDown || message == kWmKeyUp) {
        return KeyCodeFromName(text);
    }
    const auto it = WParamNames().find(text);
    if (it != WParamNames().end()) {
        return it->second;
    }
    // Text that is neither a known name nor a number gives 0 through strtol.
    return IntegerFromText(text);
}

std::int32_t MessageLParamFromText(const std::string& text, std::int32_t message, std::int32_t wparam) {
    const std::int32_t n = IntegerFromText(text);
    // Non-key messages take the lparam text as a plain integer.
    if (message != kWmKeyDown && message != kWmKeyUp) {
        return n;
    }
    const auto vk = static_cast<std::uint16_t>(wparam);
    // The number from the text fills only the low 16 bits, the repeat count of a key message; "1"
    // keeps 1 there.
    std::uint32_t lparam = static_cast<std::uint32_t>(n) & 0xFFFFu;
    // The scan code of the wparam key goes in from bit 16 upward.
    lparam |= static_cast<std::uint32_t>(platform::ScanCodeOfVirtualKey(vk)) << 16;
    if (IsExtendedKey(vk)) {
        lparam |= 1u << 24;
    }
    if (message == kWmKeyUp) {
        // A key-up message also sets bits 30 and 31, the previous-state and transition bits of a
        // Windows key-up lparam.
        lparam |= 0xC0000000u;
    }
    return static_cast<std::int32_t>(lparam);
}

// Matched exactly against lowercase names; any other text gives 0, the "unknown" engine.
int ParseMousePosEngineName(const std::string& text) {
    return Lookup(MousePosEngineNames(), text);
}

int ParseInputEngineName(const std::string& text) {
    return Lookup(InputEngineNames(), text);
}

}  // namespace KX_MT_Service
