// The reference host's console: variables with defaults and flags, key
// bindings, and the walks and searches the module asks for through its
// numbered service.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace kxhost {

struct ConsoleVar {
    std::string name;
    std::string value;
    std::string default_value;
    int flags = 0;  // bit 0: archived, bit 1: user-created, bit 2: read-only
};

struct KeyBinding {
    std::string name;
    std::string command;
};

class Console {
public:
    Console();

    // Sets a variable, creating it (as user-created) when it is new.
    void set(const std::string& name, const std::string& value);
    // Null when the variable does not exist.
    const ConsoleVar* find(const std::string& name) const;
    // Lines of "set NAME VALUE", "seta NAME VALUE" or "bind KEY COMMAND";
    // false when the file cannot be read.
    bool load_file(const std::string& path);
    // Runs one host console line; returns false when the host does not
    // know the command.
    bool execute(const std::string& line);

    void bind(int key, const std::string& name, const std::string& command);
    // First key at or above start whose binding holds text, or -1.
    int find_binding(int start, const std::string& text) const;
    const KeyBinding* binding(int key) const;

    // The next variable whose name or value holds text; the position is kept
    // while the same text is asked again. False when no more match.
    bool search_next(const std::string& text, std::string& line);
    // Walks every variable (changed_only: those off their default); null
    // when the walk is complete, which starts it again.
    const ConsoleVar* walk_next(bool changed_only);

private:
    std::vector<ConsoleVar> vars_;  // in creation order
    std::map<int, KeyBinding> bindings_;
    std::string search_text_;
    size_t search_position_ = 0;
    size_t walk_position_[2] = {0, 0};
};

}  // namespace kxhost
