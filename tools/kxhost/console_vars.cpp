/*
 * Keeps the console's variables and key bindings in memory and runs the text lines that change
 * them. load_file feeds a file line by line to execute, which splits each line and hands it to set
 * or bind. Names are compared without regard to case. search_next and walk_next return one result
 * per call and remember their place in vars_ between calls.
 */
#include "console_vars.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace kxhost {

namespace {

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The cast is needed because tolower is undefined for negative values other than
               // EOF, which a signed char can hold.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string unquote(std::string text) {
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    return text;
}

}  // namespace

Console::Console() {
    // A small game's variables: the module reads "cl_kestrix", "version" and
    // "fs_homepath"; the rest give the server something to check and ask.
    const ConsoleVar defaults[] = {
        {"cl_kestrix", "1", "1", 1},       {"version", "KestrixDemo 1.0", "KestrixDemo 1.0", 4},
        {"name", "Player", "Player", 1},   {"cl_maxpackets", "30", "30", 1},
        {"com_maxfps", "85", "85", 1},     {"r_gamma", "1", "1", 1},
        {"cg_fov", "90", "90", 1},         {"sensitivity", "5", "5", 1},
        {"rcon_password", "", "", 0},      {"g_password", "", "", 0},
    };
    for (const ConsoleVar& v : defaults) vars_.push_back(v);
}

void Console::set(const std::string& name, const std::string& value) {
    for (ConsoleVar& v : vars_) {
        if (same_name(v.name, name)) {
            // Bit 4 marks a read-only variable such as "version": the new value is dropped without
            // a sign to the caller.
            if ((v.flags & 4) == 0) v.value = value;
            return;
        }
    }
    // The first value also becomes the default, so a new variable counts as changed only once it
    // is set to something else. Growing vars_ can move its elements, so pointers from find or
    // walk_next must not be kept across this.
    vars_.push_back(ConsoleVar{name, value, value, 2});
}

const ConsoleVar* Console::find(const std::string& name) const {
    for (const ConsoleVar& v : vars_) {
        if (same_name(v.name, name)) return &v;
    }
    return nullptr;
}

bool Console::load_file(const std::string& path) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) execute(line);
    return true;
}

bool Console::execute(const std::string& line) {
    std::istringstream words(line);
    std::string command, name;
    words >> command >> name;
    command = lower(command);
    std::string rest;
    std::getline(words, rest);
    // When rest is blank, find_first_not_of gives npos and the erase clears the whole string.
    rest.erase(0, rest.find_first_not_of(" \t"));
    if (command == "set" || command == "seta") {
        if (name.empty()) return false;
        set(name, unquote(rest));
        return true;
    }
    if (command == "bind") {
        // Key names map to numbers as most engines do: one letter is its code.
        int key = name.size() == 1 ? std::tolower(static_cast<unsigned char>(name[0])) : 0;
        if (key == 0) {
            for (const auto& [number, b] : bindings_) {
                if (same_name(b.name, name)) key = number;
            }
        }
        // A longer key name keeps the number it was bound to before; a new one gets 200 plus the
        // count of bindings, so with three bindings the next is 203.
        if (key == 0) key = 200 + int(bindings_.size());
        bind(key, name, unquote(rest));
        return true;
    }
    return false;
}

void Console::bind(int key, const std::string& name, const std::string& command) {
    bindings_[key] = KeyBinding{name, command};
}

int Console::find_binding(int start, const std::string& text) const {
    const std::string wanted = lower(text);
    // The map is ordered by key, so a caller can go on to the next match by passing the last
    // result plus one.
    for (auto it = bindings_.lower_bound(start); it != bindings_.end(); ++it) {
        if (lower(it->second.command).find(wanted) != std::string::npos) return it->first;
    }
    return -1;
}

const KeyBinding* Console::binding(int key) const {
    auto it = bindings_.find(key);
    return it == bindings_.end() ? nullptr : &it->second;
}

bool Console::search_next(const std::string& text, std::string& line) {
    // A different text starts again at the first variable; the same text goes on behind the last
    // match.
    if (text != search_text_) {
        search_text_ = text;
        search_position_ = 0;
    }
    const std::string wanted = lower(text);
    while (search_position_ < vars_.size()) {
        const ConsoleVar& v = vars_[search_position_++];
        if (lower(v.name).find(wanted) != std::string::npos || lower(v.value).find(wanted) != std::string::npos) {
            line = v.name + " \"" + v.value + "\"";
            return true;
        }
    }
    search_text_.clear();
    return false;
}

const ConsoleVar* Console::walk_next(bool changed_only) {
    // The full walk and the changed-only walk each have their own position, so one does not
    // disturb the other.
    size_t& position = walk_position_[changed_only ? 1 : 0];
    while (position < vars_.size()) {
        const ConsoleVar& v = vars_[position++];
        if (!changed_only || v.value != v.default_value) return &v;
    }
    position = 0;
    return nullptr;
}

}  // namespace kxhost
