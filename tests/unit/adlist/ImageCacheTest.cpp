/*
 * Tests the use records and the clean-up of the image cache with a set clock, a registry store and
 * real files in the fixture's folder. A use is a registry value named by the image's full path
 * that holds a time; RecordImageUse and FlushImageUse write it, CleanImageCache reads it to choose
 * what to delete. So the clean-up tests look at both sides, the file on disk and its record. Two
 * times are in play: m_clock.now decides ages and the once-a-day rule, m_clock.tick the flush
 * interval. The later tests swap in a store that refuses writes or one kept in files.
 */
#include "AdTestSupport.h"

#include "web/ImageCache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <unistd.h>

using adtest::AdFixture;

namespace {

constexpr std::time_t kDay = 86400;
// 1700000000 % 86400 is 80000, so the subtraction lands on a UTC midnight and half a day is added.
// Noon leaves 12 hours on both sides, so a test can move by an hour and stay within the same day.
constexpr std::time_t kNoon = 1700000000 - 1700000000 % kDay + kDay / 2; // some day at 12:00 UTC

class ImageCacheTest : public AdFixture {
protected:
    void SetUp() override
    {
        AdFixture::SetUp();
        m_clock.now = kNoon;
        // The key has to exist before a clean-up: without it CleanImageCache does nothing, as
        // WithoutTheKeysNothingHappens checks.
        m_registry->CreateKey(ImageUseKey());
    }

    // An image in the cache of `bytes` bytes, last used at `when`.
    std::string Image(const std::string& name, size_t bytes, std::time_t when)
    {
        // Joined without a separator, so m_dir must end in a slash.
        std::string path = m_dir + name;
        WriteFile(path, std::string(bytes, 'i'));
        // The age lives in this record alone. The file has just been written, so its own
        // modification time says nothing about `when`.
        m_registry->SetValue(ImageUseKey(), path, vnw::RegValue::String(FormatCacheTime(when)));
        return path;
    }

    // True for a value of whatever type, so it also finds a record that holds no readable time.
    bool Recorded(const std::string& path) { return m_registry->GetValue(ImageUseKey(), path).has_value(); }
};

TEST_F(ImageCacheTest, TimesAreWrittenAndReadInTheRegistryForm)
{
    // 883612740 is 60 seconds before a UTC midnight, so the text is in UTC and doesn't depend on
    // the machine's time zone.
    EXPECT_EQ(FormatCacheTime(883612740), "12/31/1997 23:59:00");
    EXPECT_EQ(ParseCacheTime("12/31/1997 23:59:00"), 883612740);
    EXPECT_EQ(ParseCacheTime(""), 0);
    (void)ParseCacheTime("12/"); // stops at the end
}

TEST_F(ImageCacheTest, UsesAreRecordedAndCoalesced)
{
    const std::string a = m_dir + "a.jpg";
    const std::string b = m_dir + "b.jpg";
    RecordImageUse(a); // the first use is written at once
    EXPECT_EQ(m_registry->GetValue(ImageUseKey(), a)->data, FormatCacheTime(kNoon));

    m_clock.now = kNoon + 1;
    m_clock.tick += 100;
    RecordImageUse(b); // within the flush interval: held back
    EXPECT_FALSE(Recorded(b));
    // The tick is now a full interval past the first write. The next use, although of the other
    // image, writes the held-back one along with its own.
    m_clock.tick += vnw::GetSettings().imageUseFlushMs;
    RecordImageUse(a);
    EXPECT_EQ(m_registry->GetValue(ImageUseKey(), b)->data, FormatCacheTime(kNoon + 1));

    m_clock.tick += 1;
    m_clock.now = kNoon + 2;
    RecordImageUse(b);
    // Just one tick after the last write the use of b is still pending; the flush writes it
    // without waiting for the interval.
    FlushImageUse(); // the banner's stop
    EXPECT_EQ(m_registry->GetValue(ImageUseKey(), b)->data, FormatCacheTime(kNoon + 2));
}

TEST_F(ImageCacheTest, KeepsTheNewestImagesUpToTheByteLimit)
{
    std::string oldest = Image("1.jpg", 400000, kNoon - 300);
    std::string middle = Image("2.jpg", 400000, kNoon - 200);
    std::string newest = Image("3.jpg", 400000, kNoon - 100);
    // -1 gives no limit of its own, and FALSE leaves the once-a-day rule in force. Counted from
    // the newest, the sums are 400000, 800000 and 1200000; the third is over the default limit, so
    // the oldest image goes.
    CleanImageCache(-1, FALSE);
    EXPECT_FALSE(std::filesystem::exists(oldest));
    EXPECT_FALSE(Recorded(oldest));
    EXPECT_TRUE(std::filesystem::exists(middle));
    EXPECT_TRUE(std::filesystem::exists(newest));
    EXPECT_EQ(m_registry->GetValue(AdBannerKey(), "Last Clean Up")->data, FormatCacheTime(kNoon));
}

TEST_F(ImageCacheTest, ByteLimitComesFromTheRegistryAndEqualKeeps)
{
    m_registry->SetValue(AdBannerKey(), "Image Disk Limit", vnw::RegValue::Dword(1000));
    std::string a = Image("a.bmp", 600, kNoon - 20);
    std::string b = Image("b.bmp", 400, kNoon - 10);
    CleanImageCache(-1, FALSE);
    EXPECT_TRUE(std::filesystem::exists(a)); // 400 + 600 is the limit, not above it
    EXPECT_TRUE(std::filesystem::exists(b));
    // An explicit limit wins; a too-big newest image goes while the older small one stays.
    std::string big = Image("c.bmp", 900, kNoon - 5);
    // TRUE is needed because the call above already ran today. Newest first: 900 is over 700 and
    // goes, 400 fits, and 400 + 600 is over again. The 900 bytes of the deleted image don't count,
    // or b would have gone too.
    CleanImageCache(700, TRUE);
    EXPECT_FALSE(std::filesystem::exists(big));
    EXPECT_TRUE(std::filesystem::exists(b));
    EXPECT_FALSE(std::filesystem::exists(a));
}

TEST_F(ImageCacheTest, OldImagesGoWhateverTheirSize)
{
    std::string days31 = Image("31.jpg", 10, kNoon - 31 * kDay);
    std::string days30 = Image("30.jpg", 10, kNoon - 30 * kDay); // to the second: not later than the cutoff
    std::string days29 = Image("29.jpg", 10, kNoon - 30 * kDay + 1);
    CleanImageCache(-1, FALSE);
    EXPECT_FALSE(std::filesystem::exists(days31));
    EXPECT_FALSE(std::filesystem::exists(days30));
    EXPECT_TRUE(std::filesystem::exists(days29));
    EXPECT_FALSE(Recorded(days30));

    // With a limit of one day and the clock a day on, the cutoff is kNoon. The image that survived
    // by one second is now far older, while the fresh one was used 100 seconds ago.
    m_registry->SetValue(AdBannerKey(), "Image Day Limit", vnw::RegValue::Dword(1));
    m_clock.now = kNoon + kDay; // the next day
    std::string fresh = Image("fresh.jpg", 10, kNoon + kDay - 100);
    CleanImageCache(-1, FALSE);
    EXPECT_FALSE(std::filesystem::exists(days29));
    EXPECT_TRUE(std::filesystem::exists(fresh));
}

TEST_F(ImageCacheTest, RunsOncePerDayUnlessForced)
{
    // An hour before noon, so the last clean-up falls on the same UTC day.
    m_registry->SetValue(
        AdBannerKey(), "Last Clean Up", vnw::RegValue::String(FormatCacheTime(kNoon - 3600)));
    std::string old = Image("old.jpg", 10, kNoon - 60 * kDay);
    CleanImageCache(-1, FALSE);
    EXPECT_TRUE(std::filesystem::exists(old)); // a clean-up already ran today
    m_clock.now = kNoon + kDay / 2 - 1; // 23:59:59, still today
    CleanImageCache(-1, FALSE);
    EXPECT_TRUE(std::filesystem::exists(old));
    CleanImageCache(-1, TRUE);
    EXPECT_FALSE(std::filesystem::exists(old));

    std::string older = Image("older.jpg", 10, kNoon - 60 * kDay);
    // One second after the forced run. What counts is the change of the UTC day, not 24 hours gone
    // by.
    m_clock.now = kNoon + kDay / 2; // midnight: the next day
    CleanImageCache(-1, FALSE);
    EXPECT_FALSE(std::filesystem::exists(older));
}

TEST_F(ImageCacheTest, RecordsOfMissingOrForeignFilesAreDropped)
{
    std::string gone = Image("gone.jpg", 10, kNoon);
    std::filesystem::remove(gone);
    // Outside the cache folder, a folder and a link inside it: dropped, never deleted.
    char pattern[] = "/tmp/vnw-adlist-outside-XXXXXX";
    // mkdtemp writes the final name over the X's, which is why the pattern is a writable array.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    std::string outside = std::string(pattern) + "/victim.jpg";
    WriteFile(outside, "keep");
    m_registry->SetValue(ImageUseKey(), outside, vnw::RegValue::String(FormatCacheTime(kNoon - 90 * kDay)));
    // Begins with m_dir but leaves it through "..", so comparing the start of the path would not
    // be enough.
    std::string escape = m_dir + "../" + std::filesystem::path(pattern).filename().string() + "/victim.jpg";
    m_registry->SetValue(ImageUseKey(), escape, vnw::RegValue::String(FormatCacheTime(kNoon - 90 * kDay)));
    std::string folder = m_dir + "sub";
    std::filesystem::create_directory(folder);
    m_registry->SetValue(ImageUseKey(), folder, vnw::RegValue::String(FormatCacheTime(kNoon - 90 * kDay)));
    std::string link = m_dir + "link.jpg";
    // The link lies in the cache folder while its target lies outside; neither may be deleted.
    ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
    m_registry->SetValue(ImageUseKey(), link, vnw::RegValue::String(FormatCacheTime(kNoon - 90 * kDay)));
    // An image without a record, and the list, are never touched.
    WriteFile(m_dir + "AdBanner.adl", "[AdList]\n");
    // Much larger than the default byte limit, yet without a record it is neither counted nor
    // deleted.
    WriteFile(m_dir + "untracked.jpg", std::string(5000000, 'u'));
    // A record that cannot be read stays as it is.
    m_registry->SetValue(ImageUseKey(), m_dir + "odd.jpg", vnw::RegValue::Dword(1));

    CleanImageCache(-1, FALSE);
    EXPECT_FALSE(Recorded(gone));
    for (const std::string& path : {outside, escape, folder, link})
        EXPECT_FALSE(Recorded(path)) << path;
    EXPECT_TRUE(std::filesystem::exists(outside));
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // is_symlink looks at the link itself, whereas exists would follow it to the target.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_TRUE(std::filesystem::exists(m_dir + "AdBanner.adl"));
    EXPECT_TRUE(std::filesystem::exists(m_dir + "untracked.jpg"));
    EXPECT_TRUE(Recorded(m_dir + "odd.jpg"));
    std::filesystem::remove_all(pattern);
}

// Refuses every write, as a key opened without write access would.
class ReadOnlyStore : public vnw::IRegistryStore {
public:
    explicit ReadOnlyStore(std::shared_ptr<vnw::IRegistryStore> inner)
        : m_inner(std::move(inner))
    {
    }
    std::optional<vnw::RegValue> GetValue(const vnw::RegKey& k, const std::string& n) override
    {
        return m_inner->GetValue(k, n);
    }
    bool SetValue(const vnw::RegKey&, const std::string&, const vnw::RegValue&) override { return false; }
    bool DeleteValue(const vnw::RegKey&, const std::string&) override { return false; }
    // Succeeds for a key that is already there, since opening it needs no write.
    bool CreateKey(const vnw::RegKey& k) override { return m_inner->KeyExists(k); }
    bool KeyExists(const vnw::RegKey& k) override { return m_inner->KeyExists(k); }
    std::vector<std::string> EnumSubKeys(const vnw::RegKey& k) override { return m_inner->EnumSubKeys(k); }
    std::vector<std::string> EnumValues(const vnw::RegKey& k) override { return m_inner->EnumValues(k); }
    bool DeleteKey(const vnw::RegKey&) override { return false; }

private:
    std::shared_ptr<vnw::IRegistryStore> m_inner;
};

TEST_F(ImageCacheTest, WithoutWriteAccessNothingHappens)
{
    std::string old = Image("old.jpg", 10, kNoon - 60 * kDay);
    // m_registry still points to the inner store, so Recorded looks past the wrapper at what was
    // really written.
    vnw::SetRegistry(std::make_shared<ReadOnlyStore>(m_registry));
    RecordImageUse(m_dir + "new.jpg");
    FlushImageUse();
    CleanImageCache(-1, TRUE);
    EXPECT_TRUE(std::filesystem::exists(old));
    EXPECT_FALSE(Recorded(m_dir + "new.jpg"));
}

TEST_F(ImageCacheTest, WithoutTheKeysNothingHappens)
{
    std::string old = Image("old.jpg", 10, kNoon - 60 * kDay);
    m_registry->DeleteKey(ImageUseKey());
    CleanImageCache(-1, TRUE);
    EXPECT_TRUE(std::filesystem::exists(old));
    EXPECT_FALSE(m_registry->GetValue(AdBannerKey(), "Last Clean Up").has_value());
}

} // namespace

namespace {

TEST_F(ImageCacheTest, RecordsSurviveTheFileStoreWithAnyPathBytes)
{
    const std::string folder = m_dir + "reg";
    vnw::SetRegistry(vnw::MakeFileRegistry(folder));
    // Holds characters that could clash with a text format's syntax, a backslash before an x that
    // looks like an escape, and the byte E9, which is not valid UTF-8 here.
    const std::string path = m_dir + "a b=c];\\x\xE9.jpg";
    WriteFile(path, "img");
    RecordImageUse(path);
    FlushImageUse();
    // A second store on the same folder has to read the files, so the record can't come from the
    // first store's memory.
    auto reread = vnw::MakeFileRegistry(folder);
    auto value = reread->GetValue(ImageUseKey(), path);
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(value->data, FormatCacheTime(kNoon));
    // Sixty days on, the clean-up finds and deletes it by that name.
    m_clock.now = kNoon + 60 * kDay;
    CleanImageCache(-1, FALSE);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_FALSE(vnw::MakeFileRegistry(folder)->GetValue(ImageUseKey(), path).has_value());
}

} // namespace
