// Power cuts at every step of a settings store, on a model of the medium
// (store_trace.h): the store runs for real in the sandbox with its calls
// recorded, and every state a cut after any call may leave is read through
// QSettings. Each must hold every other key as it was and the old or the new
// address, the new one once the store has reported done; and the next store
// must make each of them whole again.
#include "store_trace.h"

#include "apaddr/settings_store.h"

#include "apaddr_test_support.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

const char kSettingsFile[] = "/mnt/zncfg/cur/rv27.conf";
const char kTarget[] = "/mnt/zncfg/rv27-target.conf"; // where a link case's path leads
const std::vector<std::string> kFolders = {"/mnt/zncfg/cur", "/mnt/zncfg"};
const char kAddressKey[] = "WiFi_Config/ap_MacAddress";
const char kNextAddress[] = "02:00:00:00:00:99";

// Indexed by the Kind value, so the names keep the order of its enumerators.
const char *CallName(TracedCall::Kind kind)
{
    static const char *const names[] = {"create", "write", "truncate", "fsync", "fsync folder", "rename", "unlink"};
    return names[kind];
}

// Settings padded with keys to `size` bytes, with the address line after
// `lead` bytes of them.
std::string LongFile(size_t lead, const std::string &addressLine, size_t size)
{
    std::string text = "[Display]\nresolution=1080i\n[Padding]\n";
    int n = 0;
    // Padding goes in whole lines until there are at least lead bytes, so the address section
    // starts at lead or up to one line past it.
    while (text.size() < lead)
        text += "key_" + std::to_string(n++) + "=a value of the padding that fills the sectors\n";
    text += "[WiFi_Config]\nssid=Home\n" + addressLine + "\n[More]\n";
    while (text.size() < size)
        text += "key_" + std::to_string(n++) + "=more of the padding after the address\n";
    return text;
}

struct CrashCase {
    const char *name;
    std::string before;
    const char *address;
    bool link; // the settings path a link to kTarget
};

std::map<std::string, std::string> WithoutAddress(std::map<std::string, std::string> keys)
{
    keys.erase(kAddressKey);
    return keys;
}

std::string AddressIn(const std::map<std::string, std::string> &keys)
{
    auto at = keys.find(kAddressKey);
    return at == keys.end() ? "<absent>" : at->second;
}

// Finds any file in either folder named as the settings file or the link target plus a dot and six
// more characters; the next store must leave none.
std::set<std::string> LeftOvers()
{
    std::set<std::string> found;
    for (const std::string &folder : kFolders) {
        DIR *dir = opendir(folder.c_str());
        if (!dir)
            continue;
        while (struct dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (name.size() == 16 && name.compare(0, 10, "rv27.conf.") == 0)
                found.insert(folder + "/" + name);
            if (name.size() == 23 && name.compare(0, 17, "rv27-target.conf.") == 0)
                found.insert(folder + "/" + name);
        }
        closedir(dir);
    }
    return found;
}

void Prepare(const CrashCase &c)
{
    mkdir("/mnt/zncfg", 0755);
    mkdir("/mnt/zncfg/cur", 0755);
    Restore(Medium(), kFolders);
    unlink(kSettingsFile);
    if (c.link) {
        WriteFile(kTarget, c.before);
        // The link in cur points one folder up, so it resolves to kTarget, which holds the bytes.
        symlink("../rv27-target.conf", kSettingsFile);
    } else {
        WriteFile(kSettingsFile, c.before);
    }
}

TEST(StoreCrashStates, EveryCutLeavesTheOldOrTheNewAddressAndTheNextStoreMendsIt)
{
    const std::string old = "ap_MacAddress=00:11:22:33:44:55";
    const CrashCase cases[] = {
        {"short_same_length", "[WiFi_Config]\nssid=Home\n" + old + "\n", "AA:BB:CC:DD:EE:FF", false},
        {"short_first_address", "[Display]\nresolution=1080i\n[WiFi_Config]\nssid=Home\n", "AA:BB:CC:DD:EE:FF",
         false},
        {"short_to_empty", "[WiFi_Config]\nssid=Home\n" + old + "\n", "", false},
        {"long_same_length_in_a_later_page", LongFile(9000, old, 12000), "AA:BB:CC:DD:EE:FF", false},
        {"long_length_changing", LongFile(9000, "ap_MacAddress=", 12000), "AA:BB:CC:DD:EE:FF", false},
        // The value across the page boundary at 4096, which a store in place
        // could tear.
        {"value_across_a_page_boundary", SettingsWithAddressAt(4096 - 6, "00:11:22:33:44:55"), "AA:BB:CC:DD:EE:FF",
         false},
        {"whole_file_fallback", "[Display]\nresolution=1080i\n[WiFi_Config]\nssid=Home\nnote=x\\",
         "AA:BB:CC:DD:EE:FF", false},
        {"link_same_length", "[WiFi_Config]\nssid=Home\n" + old + "\n", "AA:BB:CC:DD:EE:FF", true},
        {"link_length_changing", "[WiFi_Config]\nssid=Home\n", "AA:BB:CC:DD:EE:FF", true},
    };
    size_t checked = 0;
    for (const CrashCase &c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c);
        // Bytes are read from where they live: for a link, the target the store writes through it.
        const std::string path = c.link ? kTarget : kSettingsFile;
        // QSettings' reading of the starting bytes sets what each state must show: the other keys
        // as they are here, and the address as oldAddress or the new one.
        const auto keys = SettingsAsRead(c.before);
        const auto others = WithoutAddress(keys);
        const std::string oldAddress = AddressIn(keys);
        // The folders before the store: the base every crash state is built on.
        const Medium before = SnapshotOf(kFolders);

        TracingFiles files;
        testing::internal::CaptureStdout();
        // The traced store runs for real on the sandbox files while files.calls records its calls
        // in order.
        bool stored = StoreApMacAddress(files, QString::fromLatin1(c.address));
        std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(stored) << out;
        ASSERT_EQ(c.address, AddressIn(SettingsAsRead(ReadFile(path))));

        std::set<std::string> seenMedia;
        int failures = 0;
        // Cut k keeps the first k calls: cut 0 is before any call, and cut == calls.size() is
        // after the store returned true, where only the new address passes; 5 calls give 6 cuts.
        for (size_t cut = 0; cut <= files.calls.size(); ++cut) {
            const bool done = cut == files.calls.size();
            const std::string after =
                cut == 0 ? "before any call" : std::string("after ") + CallName(files.calls[cut - 1].kind);
            for (const CrashState &state : CrashStates(before, files.calls, cut, path)) {
                ++checked;
                std::string why;
                const auto read = SettingsAsRead(state.bytes);
                const std::string address = AddressIn(read);
                // A missing file, changed other keys, or an address that is neither the old nor
                // the new (only the new once done) each fail the state.
                if (!state.present)
                    why = "no settings file";
                else if (WithoutAddress(read) != others)
                    why = "other keys changed";
                else if (done ? address != c.address : address != oldAddress && address != c.address)
                    why = "address \"" + address + "\"";
                if (!why.empty()) {
                    // Every failure counts toward the final check, but only the first three are
                    // described.
                    if (failures++ < 3)
                        ADD_FAILURE() << "cut " << cut << " (" << after << ", store "
                                      << (done ? "reported done" : "under way") << "): " << why << "; file:\n"
                                      << state.bytes.substr(0, 300);
                    continue;
                }
                // The next store, from this state, makes it whole.
                std::string key;
                for (const auto &name : state.medium.names)
                    key += name.first + '\0' + state.medium.data.at(name.second) + '\0';
                if (!seenMedia.insert(key).second)
                    continue;
                // The state is put on the real folders, and a real, untraced store must then
                // succeed, keep the other keys, set kNextAddress and leave no left-over files.
                Restore(state.medium, kFolders);
                testing::internal::CaptureStdout();
                bool mended = StoreApMacAddress(SystemStoreFiles(), QString::fromLatin1(kNextAddress));
                std::string next = testing::internal::GetCapturedStdout();
                auto nextRead = SettingsAsRead(ReadFile(path));
                if (!mended || WithoutAddress(nextRead) != others || AddressIn(nextRead) != kNextAddress ||
                    !LeftOvers().empty()) {
                    if (failures++ < 3)
                        ADD_FAILURE() << "cut " << cut << " (" << after << "): the next store did not mend it: "
                                      << next << "; file:\n"
                                      << ReadFile(path).substr(0, 300);
                }
            }
        }
        EXPECT_EQ(0, failures);
        printf("%s: %zu calls, %zu crash states so far\n", c.name, files.calls.size(), checked);
    }
    printf("crash states checked: %zu\n", checked);
    // The count goes into the test report as the crash_states property.
    RecordProperty("crash_states", (int)checked);
    // Removes what the test made at the settings path and the target.
    unlink(kSettingsFile);
    unlink(kTarget);
}

} // namespace
