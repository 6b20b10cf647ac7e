// The local service's members: names, password hashes, the membership and gaming profiles, kept
// in a plain text file (one member a line, tab-separated, written atomically) or only in memory.
// Passwords are stored as salted PBKDF2 hashes and are never written or shown in the clear.
//
// Threads: owned by the service's loop thread; no lock.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace fakeservice {

// The membership profile as the protocol carries it (the password aside).
struct MemberProfile {
    std::string realName, address1, address2, city, state, country, postalCode, email, otherProvider;
    int16_t cdRom = 0, microphone = 0;
    int32_t providers = 0;
    uint8_t age = 0, sex = 0, speed = 0, monitor = 0, ram = 0, cpu = 0;
};

struct Member {
    std::string name;
    std::string salt, hash; // the password's PBKDF2 hash and its salt, raw bytes
    bool admin = false; // the service's operator status
    bool closed = false; // an account closed by the service: its e-mail address is banned
    int skill = 1; // gaming profile: 1 Novice to 4 Guru
    std::string location, description;
    MemberProfile profile;
};

class Members {
public:
    // Member names are at most this long (the game's player records hold 25 characters).
    static constexpr std::size_t kMaxName = 25;

    // An empty path keeps the members in memory only.
    explicit Members(std::string path = {});

    // Reads the file; a missing file is an empty list. False with *error for a file that cannot
    // be read or parsed (nothing is loaded then).
    bool Load(std::string* error);

    const Member* Find(const std::string& name) const;
    // Whether a member of that name exists, letter case ignored (names are unique that way).
    bool NameTaken(const std::string& name) const;
    // The closed account that holds this e-mail address, or null.
    const Member* ClosedOwnerOf(const std::string& email) const;

    // Adds a member with that password and saves; false when the name is taken or unusable.
    bool Add(Member member, const std::string& password, std::string* error = nullptr);
    bool CheckPassword(const std::string& name, const std::string& password) const;
    bool SetPassword(const std::string& name, const std::string& password);
    // Replaces the stored record of member.name (its password kept) and saves.
    bool Update(const Member& member);

    std::size_t Count() const { return m_members.size(); }

    // A usable member name: 1 to kMaxName printable characters, no leading or trailing blank.
    static bool ValidName(const std::string& name);
    // Removes trailing blanks, as the client does before it sends a password.
    static std::string TrimRight(const std::string& text);

private:
    bool Save(std::string* error) const;

    std::string m_path;
    std::map<std::string, Member> m_members;
};

} // namespace fakeservice
