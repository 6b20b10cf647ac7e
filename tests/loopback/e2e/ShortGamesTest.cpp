// Pairs of players in child processes play short games against one local service, one session
// per game: every game of many pairs at once starts, and the guest's last message, sent just
// before its GameClose, reaches the captain.
#include "E2eFixture.h"

#include <string>
#include <vector>

using namespace e2e;

namespace {

class ShortGames : public E2eTest {
protected:
    // A service whose members are the fixture's and pairs of players "cN" and "gN", N from 1.
    void WithPairs(int pairs)
    {
        for (int n = 1; n <= pairs; ++n) {
            for (const std::string& name : {Captain(n), Guest(n)}) {
                std::string password = "pw-" + name + "-" + std::to_string(::getpid());
                m_options.members.emplace_back(name, password);
                WritePasswordFile(name, password);
            }
        }
        // Enough seats for every pair's game at once: a room that refuses a game is no lost start.
        m_options.maxGamesPerRoom = static_cast<std::size_t>(pairs) + 4;
        RestartService();
    }

    static std::string Captain(int n) { return "c" + std::to_string(n); }
    static std::string Guest(int n) { return "g" + std::to_string(n); }

    std::unique_ptr<SampleGame> Player(const std::string& name, const std::string& role,
        const std::string& game, int cycles, int limitMs, bool sameName = false, int lingerMs = 0)
    {
        std::vector<std::string> args = {"--port", std::to_string(m_service->LobbyPort()), "--member", name,
            "--password-file", PasswordFile(name), role, game, "--cycles", std::to_string(cycles),
            "--limit-ms", std::to_string(limitMs), "--same-name", sameName ? "yes" : "no", "--linger-ms",
            std::to_string(lingerMs)};
        return std::make_unique<SampleGame>(name, args,
            std::vector<std::string> {"XDG_CONFIG_HOME=" + (m_folder / "config").string()}, -1, VNW_LIFEGAME);
    }
};

} // namespace

TEST_F(ShortGames, TheLastMessageBeforeGameCloseArrivesEveryTime)
{
    constexpr int kCycles = 50;
    WithPairs(1);
    auto captain = Player(Captain(1), "--create", "Last", kCycles, 5000);
    auto guest = Player(Guest(1), "--join", "Last", kCycles, 5000);
    EXPECT_EQ(guest->Finish(300s), 0) << guest->Output();
    EXPECT_EQ(captain->Finish(300s), 0) << captain->Output();
    for (int cycle = 1; cycle <= kCycles; ++cycle)
        EXPECT_TRUE(captain->Said("cycle " + std::to_string(cycle) + " received last")) << cycle;
}

TEST_F(ShortGames, EveryGameOfManyPairsAtOnceStarts)
{
    // Each pair gives its game the same name every time, as a game's own menu would, and the
    // captain shows the result a moment before it ends the game: the guest, back in the room
    // already, sees the last game of that name still listed.
    constexpr int kPairs = 20;
    constexpr int kCycles = 10;
    WithPairs(kPairs);
    std::vector<std::unique_ptr<SampleGame>> players;
    for (int n = 1; n <= kPairs; ++n) {
        const std::string game = "Pair " + std::to_string(n);
        players.push_back(Player(Captain(n), "--create", game, kCycles, 20000, true, 200));
        players.push_back(Player(Guest(n), "--join", game, kCycles, 20000, true));
    }
    std::string failures;
    for (auto& player : players) {
        int status = player->Finish(280s);
        if (status != 0 || player->Said("never started"))
            failures += player->Output();
    }
    EXPECT_TRUE(failures.empty()) << failures;
}
