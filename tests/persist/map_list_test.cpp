// The chooser's list: the ready maps built in, the user's files from folders
// made up in memory (any size, content, count and name length) and from real
// temporary folders, and the check of a choice.
#include <gtest/gtest.h>

#include <dirent.h>
#include <strings.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "persist/map_file.h"
#include "persist/map_list.h"
#include "support/instance.h"

namespace {

using Blob = std::vector<unsigned char>;

// Builds the exact bytes of a map file, sized by map_file_size.
Blob map_file(const std::vector<MapPoint>& points)
{
    Blob bytes(map_file_size(static_cast<int32_t>(points.size())));
    encode_map_file(points.data(), static_cast<int32_t>(points.size()), bytes.data());
    return bytes;
}

// A file that cannot be opened gives an empty blob.
Blob read_whole(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return Blob(std::istreambuf_iterator<char>(in), {});
}

std::vector<MapPoint> points_of(const ListedMap& map)
{
    return {map.points, map.points + map.point_count};
}

// Entries from ready_count up to count are the user's maps, after the ready ones.
std::vector<std::string> user_names(const MapList& list)
{
    std::vector<std::string> names;
    for (int32_t i = list.ready_count; i < list.count; ++i)
        names.push_back(list.maps[i].name);
    return names;
}

// Folders in memory: a folder's path to its files' names and contents. A
// file's size may be given larger than its bytes (the rest never read).
class FakeFolders final : public MapFolderAccess {
public:
    struct File {
        Blob bytes;
        uint64_t size;
    };
    std::map<std::string, std::map<std::string, File>> folders;
    // Counts read_file calls, so tests can check the bound on how many files are examined.
    int reads = 0;

    void put(const std::string& folder, const std::string& name, const Blob& bytes, uint64_t size = 0)
    {
        // A size of 0 means the blob's own length, so an empty blob reports size 0.
        folders[folder][name] = {bytes, size ? size : bytes.size()};
    }

    // A folder not in the map reports failure; otherwise names go to the callback until it returns
    // false.
    bool list_folder(const char* folder, bool (*found)(void*, const char*), void* context) override
    {
        const auto it = folders.find(folder);
        if (it == folders.end())
            return false;
        // std::map iterates names in byte order, so the fake always lists files sorted, unlike a
        // real directory.
        for (const auto& [name, file] : it->second)
            if (!found(context, name.c_str()))
                break;
        return true;
    }

    // Finds the file by trying each folder as a prefix of the path and the rest as a name. It
    // reports the stated size and copies at most the smallest of the capacity, the bytes held and
    // the stated size.
    bool read_file(const char* path, unsigned char* buffer, size_t capacity, size_t& read,
                   uint64_t& file_size) override
    {
        ++reads;
        const std::string whole(path);
        for (const auto& [folder, files] : folders) {
            if (whole.compare(0, folder.size(), folder) != 0)
                continue;
            const auto it = files.find(whole.substr(folder.size()));
            if (it == files.end())
                continue;
            file_size = it->second.size;
            // For example, a file stated at 5 << 32 bytes is limited here by its capacity or its
            // bytes, and one stated shorter than its bytes is cut to the stated size.
            read = std::min({capacity, it->second.bytes.size(), static_cast<size_t>(file_size)});
            if (read)
                std::memcpy(buffer, it->second.bytes.data(), read);
            return true;
        }
        // A path that no folder holds fails, like a missing file.
        return false;
    }
};

// Real folders through the C library, as the module's folders are reached
// through the system's calls.
class DiskFolders final : public MapFolderAccess {
public:
    bool list_folder(const char* folder, bool (*found)(void*, const char*), void* context) override
    {
        DIR* dir = opendir(folder);
        if (!dir)
            return false;
        // Only entries reported as regular files are passed on; other types, including DT_UNKNOWN,
        // are skipped.
        while (const dirent* entry = readdir(dir))
            if (entry->d_type == DT_REG && !found(context, entry->d_name))
                break;
        closedir(dir);
        return true;
    }

    bool read_file(const char* path, unsigned char* buffer, size_t capacity, size_t& read,
                   uint64_t& file_size) override
    {
        FILE* file = std::fopen(path, "rb");
        if (!file)
            return false;
        // The size comes from seeking to the end; the read that follows stops at capacity, so a
        // larger file is read only in part.
        std::fseek(file, 0, SEEK_END);
        file_size = static_cast<uint64_t>(std::ftell(file));
        std::fseek(file, 0, SEEK_SET);
        read = std::fread(buffer, 1, capacity, file);
        std::fclose(file);
        return true;
    }
};

// Releases the list on every exit, including a failed ASSERT that returns early.
struct ListGuard {
    MapList list;
    ~ListGuard() { release_map_list(list); }
};

bool list_from(MapList& list, MapFolderAccess& access, std::vector<const char*> folders)
{
    return list_maps(list, access, folders.data(), static_cast<int>(folders.size()));
}

// Two small maps with different points and ids out of order, so the tests can check that records
// are kept as stored.
const std::vector<MapPoint> kWarm = {{0, 0x200000u, 0}, {128, 0xFF8000u, 5}, {255, 0xFFFFE0u, 9}};
const std::vector<MapPoint> kCool = {{0, 0x000020u, 3}, {255, 0x80C0FFu, 1}};

}  // namespace

TEST(ReadyMaps, AreTheLibrarysFilesByNameAsLoadReadsThem)
{
    std::vector<std::string> files;
    DIR* dir = opendir(HUEGRADE_LIBRARY_DIR);
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = readdir(dir)) {
        const std::string name = entry->d_name;
        // Requiring more than four characters leaves out a file named only ".hgd".
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".hgd") == 0)
            files.push_back(name.substr(0, name.size() - 4));
    }
    closedir(dir);
    std::sort(files.begin(), files.end(),
              [](const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) < 0; });

    FakeFolders none;
    ListGuard g;
    ASSERT_TRUE(list_from(g.list, none, {}));
    // Together with the next check, this requires the library folder to hold exactly 50 .hgd
    // files, listed in case-insensitive name order.
    ASSERT_EQ(ready_map_count(), 50);
    ASSERT_EQ(g.list.ready_count, static_cast<int32_t>(files.size()));
    ASSERT_EQ(g.list.count, g.list.ready_count);
    for (int32_t i = 0; i < g.list.count; ++i) {
        const ListedMap& map = g.list.maps[i];
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(map.name, files[i]);
        // Ready maps are built in and carry no path.
        EXPECT_EQ(map.path, nullptr);
        const Blob bytes = read_whole(std::string(HUEGRADE_LIBRARY_DIR) + "/" + files[i] + ".hgd");
        DecodedMap decoded;
        ASSERT_TRUE(decode_map_file(bytes.data(), bytes.size(), decoded));
        EXPECT_EQ(points_of(map), std::vector<MapPoint>(decoded.points, decoded.points + decoded.point_count));
        // Checking a ready map against access with no folders still gives Same, so the check does
        // not read a file for it.
        EXPECT_EQ(recheck_listed_map(none, map), ListedMapCheck::Same);
        MapTable table;
        bake_listed_map(map, table);
        EXPECT_EQ(table, bake_copy(points_of(map)));
    }
    char name[kFileNameSize];
    listed_map_file_name(g.list.maps[0], name, sizeof name);
    EXPECT_STREQ(name, (files[0] + ".hgd").c_str());
}

TEST(UserMaps, FromBothFoldersByNameLeavingOutReadyMapsCopiesAndDamagedFiles)
{
    FakeFolders fake;
    const Blob viridis = read_whole(std::string(HUEGRADE_LIBRARY_DIR) + "/viridis.hgd");
    Blob trailing = map_file(kCool);
    trailing.insert(trailing.end(), {1, 2, 3});
    Blob empty_count = map_file(kWarm);
    // Keeps the magic and count only; kWarm's count of 3 sits in byte 4, and clearing it leaves 0.
    empty_count.resize(8);
    empty_count[4] = 0;  // a count of 0: the default map, as Load takes it
    Blob short_records = map_file(kWarm);
    short_records.pop_back();
    Blob other_magic = map_file(kWarm);
    other_magic[3] = '2';
    Blob huge_count = map_file(kWarm);
    // The count becomes 0x7FFFFFFF with only three records behind it.
    huge_count[4] = huge_count[5] = huge_count[6] = 0xFF;
    huge_count[7] = 0x7F;

    fake.put("/module/", "zebra.hgd", map_file(kWarm));
    fake.put("/module/", "Apple.HGD", map_file(kCool));       // either case
    fake.put("/module/", "viridis copy.hgd", viridis);        // a ready map's points
    fake.put("/module/", "notes.txt", map_file(kWarm));       // another extension
    fake.put("/module/", "warm.hgd.bak", map_file(kWarm));
    fake.put("/module/", ".hgd", map_file(kWarm));            // no name
    fake.put("/module/", "trailing.hgd", trailing);
    fake.put("/module/", "zero.hgd", empty_count);
    fake.put("/module/", "cut.hgd", short_records);
    fake.put("/module/", "magic.hgd", other_magic);
    fake.put("/module/", "huge count.hgd", huge_count);
    fake.put("/module/", "empty.hgd", {});
    fake.put("/module/maps/", "viridis.hgd", viridis);        // the package's own copy
    fake.put("/module/maps/", "zebra.hgd", map_file(kWarm));  // the same map in both folders
    fake.put("/module/maps/", "apple.hgd", map_file(kWarm));  // same name, other points
    fake.put("/module/maps/", "mango.hgd", map_file(kWarm));

    ListGuard g;
    // The first folder again: read once.
    ASSERT_TRUE(list_from(g.list, fake, {"/module/", "/module/maps/", "/module/"}));
    // Kept: Apple and apple, which differ in points; mango, which shares zebra's points under
    // another name; trailing; zebra once; and zero. Left out: the copy of viridis, the other
    // extensions, the bare ".hgd", and the cut, wrong-magic, huge-count and empty files.
    EXPECT_EQ(user_names(g.list), (std::vector<std::string>{"Apple", "apple", "mango", "trailing", "zebra", "zero"}));
    const ListedMap* user = g.list.maps + g.list.ready_count;
    EXPECT_EQ(points_of(user[0]), kCool);
    EXPECT_STREQ(user[0].path, "/module/Apple.HGD");
    EXPECT_EQ(points_of(user[1]), kWarm);
    EXPECT_STREQ(user[1].path, "/module/maps/apple.hgd");
    // trailing.hgd lists kCool in spite of its three extra bytes.
    EXPECT_EQ(points_of(user[3]), kCool);
    EXPECT_STREQ(user[4].path, "/module/zebra.hgd");  // the first folder's
    // zero.hgd lists the default map.
    EXPECT_EQ(points_of(user[5]), std::vector<MapPoint>(std::begin(kDefaultMap), std::end(kDefaultMap)));
}

TEST(UserMaps, LongFilesKeepWhatLoadKeepsAndAreReadOnlyInPart)
{
    // A map of 300 records: Load keeps the first 256. Its file announced
    // longer than it is is damaged; a file of any size with a small map at
    // its start is that map.
    std::vector<MapPoint> many;
    for (int j = 0; j < 300; ++j)
        many.push_back({j % 256, static_cast<uint32_t>(j) * 0x010101u, j});
    Blob small = map_file(kWarm);
    // Pads the small map with 0xAB past the read bound.
    small.resize(kMaxMapFileRead + 100, 0xAB);

    FakeFolders fake;
    fake.put("/f/", "many.hgd", map_file(many));
    // Its count says 300 records, but its stated size covers only 299, so the records run short
    // and the file is damaged.
    fake.put("/f/", "announced.hgd", map_file(many), map_file_size(299));
    fake.put("/f/", "giant.hgd", small, uint64_t{5} << 32);
    Blob cut = map_file(many);
    cut.resize(kMaxMapFileRead);
    // Stated one byte short of a 300-record file, so its last record ends early and it is left
    // out.
    fake.put("/f/", "cut many.hgd", cut, map_file_size(300) - 1);

    ListGuard g;
    ASSERT_TRUE(list_from(g.list, fake, {"/f/"}));
    // Only giant and many are listed; announced and cut many are dropped.
    EXPECT_EQ(user_names(g.list), (std::vector<std::string>{"giant", "many"}));
    EXPECT_EQ(points_of(g.list.maps[g.list.ready_count]), kWarm);
    EXPECT_EQ(points_of(g.list.maps[g.list.ready_count + 1]), std::vector<MapPoint>(many.begin(), many.begin() + 256));
}

TEST(UserMaps, TenThousandFilesListTheFirst200ByNameReadingAtMostABoundedNumber)
{
    FakeFolders fake;
    Blob damaged = {'n', 'o'};
    for (int i = 0; i < 10000; ++i) {
        char name[32];
        // The names count down as i rises, and the zero padding keeps byte order equal to numeric
        // order.
        std::snprintf(name, sizeof name, "map %05d.hgd", 9999 - i);
        std::vector<MapPoint> points = {{0, static_cast<uint32_t>(i), 0}, {255, 0xFFFFFFu, 1}};
        // Every third a damaged file, which takes its place in the reading.
        fake.put("/many/", name, i % 3 == 0 ? damaged : map_file(points));
    }
    ListGuard g;
    ASSERT_TRUE(list_from(g.list, fake, {"/many/"}));
    // Exactly kMaxUserMaps maps are listed from the 10000 files.
    ASSERT_EQ(g.list.count - g.list.ready_count, kMaxUserMaps);
    EXPECT_LE(fake.reads, kMaxExaminedFiles);
    const std::vector<std::string> names = user_names(g.list);
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // "map 09999" is i = 0, damaged; "map 09998" is the first good one.
    EXPECT_EQ(names.front(), "map 00001");

    // The bound on what is read: all damaged.
    FakeFolders bad;
    for (int i = 0; i < 3000; ++i)
        bad.put("/bad/", "x" + std::to_string(i) + ".hgd", damaged);
    ListGuard b;
    ASSERT_TRUE(list_from(b.list, bad, {"/bad/"}));
    EXPECT_EQ(b.list.count, b.list.ready_count);
    // With nothing good to find, listing stops after exactly kMaxExaminedFiles reads and lists no
    // user maps.
    EXPECT_EQ(bad.reads, kMaxExaminedFiles);
}

TEST(UserMaps, NamesAtThePathLimit)
{
    // Folder and name together in 259 characters fit a path of the system's
    // (260 with the NUL); one more does not, and is left out.
    const std::string folder = "/" + std::string(40, 'f') + "/";
    // The folder is 42 characters, so this name is 213 characters plus ".hgd", 217 in all, making
    // a 259-character path; the next name makes 260.
    const std::string fits = std::string(259 - folder.size() - 4, 'a') + ".hgd";
    const std::string too_long = std::string(260 - folder.size() - 4, 'b') + ".hgd";
    FakeFolders fake;
    fake.put(folder, fits, map_file(kWarm));
    fake.put(folder, too_long, map_file(kCool));
    ListGuard g;
    ASSERT_TRUE(list_from(g.list, fake, {folder.c_str()}));
    ASSERT_EQ(g.list.count - g.list.ready_count, 1);
    const ListedMap& map = g.list.maps[g.list.ready_count];
    EXPECT_EQ(std::strlen(map.path), 259u);
    char name[kFileNameSize];
    // Filling with 'x' shows whether the function wrote a terminator of its own.
    std::memset(name, 'x', sizeof name);
    listed_map_file_name(map, name, sizeof name);
    // The 213-character name comes back cut to 47 characters, without its extension.
    EXPECT_EQ(std::string(name), std::string(47, 'a'));
}

TEST(UserMaps, RealFoldersAndTheCheckOfAChoice)
{
    // mkdtemp replaces the XXXXXX in place, so pattern becomes the folder's path.
    char pattern[] = "/tmp/huegrade-maps-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = std::string(pattern) + "/";
    const auto write = [&](const std::string& name, const Blob& bytes) {
        std::ofstream(folder + name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                             static_cast<std::streamsize>(bytes.size()));
    };
    write("warm.hgd", map_file(kWarm));
    write("cool.hgd", map_file(kCool));
    write("kept.hgd", map_file(kCool));
    // Built now but written only after the listing, to change same.hgd afterwards.
    Blob longer = map_file(kWarm);
    longer.push_back(7);
    write("same.hgd", map_file(kWarm));

    DiskFolders disk;
    ListGuard g;
    const std::string missing = folder + "nothing here/";
    // The folder that does not exist comes first and is skipped; listing still succeeds.
    ASSERT_TRUE(list_from(g.list, disk, {missing.c_str(), folder.c_str()}));
    ASSERT_EQ(user_names(g.list), (std::vector<std::string>{"cool", "kept", "same", "warm"}));
    const ListedMap* user = g.list.maps + g.list.ready_count;

    std::remove((folder + "cool.hgd").c_str());
    write("kept.hgd", map_file(kWarm));  // other points
    write("same.hgd", longer);           // the same points, a byte more
    write("warm.hgd", {'H', 'G'});       // no map file any more
    // A removed file is Gone, while a file that is no longer a map is Changed, not Gone. The same
    // points with an extra byte stay Same, so the check compares points rather than bytes.
    EXPECT_EQ(recheck_listed_map(disk, user[0]), ListedMapCheck::Gone);
    EXPECT_EQ(recheck_listed_map(disk, user[1]), ListedMapCheck::Changed);
    EXPECT_EQ(recheck_listed_map(disk, user[2]), ListedMapCheck::Same);
    EXPECT_EQ(recheck_listed_map(disk, user[3]), ListedMapCheck::Changed);

    char text[512];
    listed_map_message(ListedMapCheck::Gone, user[0], text, sizeof text);
    EXPECT_STREQ(text, "cool.hgd: the file is gone or can no longer be read: nothing was loaded.");
    listed_map_message(ListedMapCheck::Changed, user[1], text, sizeof text);
    EXPECT_STREQ(text, "kept.hgd: the file has changed since the menu opened: nothing was loaded.");
    // A 5-byte buffer keeps four characters and the NUL.
    listed_map_message(ListedMapCheck::Changed, user[1], text, 5);
    EXPECT_STREQ(text, "kept");
    listed_map_message(ListedMapCheck::Same, user[1], text, sizeof text);
    // Same gives an empty message.
    EXPECT_STREQ(text, "");

    // cool.hgd is already removed; rmdir needs the folder empty.
    for (const char* name : {"kept.hgd", "same.hgd", "warm.hgd"})
        std::remove((folder + name).c_str());
    rmdir(pattern);
}
