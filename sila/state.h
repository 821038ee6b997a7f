// What the server keeps between runs, in its state folder: its UUID, made once, and the name a
// client gave it (Set Server Name), in the file "server" as lines key=value.
#pragma once

#include <string>

namespace kvlsila {

// The default state folder: $XDG_STATE_HOME/kolvane-sila, else ~/.local/state/kolvane-sila.
std::string defaultStateFolder();

// Makes the folder (and its parents) if need be, the folder itself readable by its owner only.
// Throws std::runtime_error when it cannot.
void makeStateFolder(const std::string& folder);

class ServerState {
public:
    // Reads the state of folder, making the UUID (and writing it) at the first start.
    explicit ServerState(std::string folder, std::string defaultName);

    const std::string& uuid() const { return uuid_; }
    const std::string& name() const { return name_; }
    const std::string& folder() const { return folder_; }

    // Keeps a new name (written before it returns; throws std::runtime_error when it cannot be).
    void setName(const std::string& name);

private:
    void write() const;

    std::string folder_;
    std::string uuid_;
    std::string name_;
};

// Writes text to path through a file beside it that replaces it, with the given mode.
void writeFileAtomically(const std::string& path, const std::string& text, unsigned mode);

}  // namespace kvlsila
