// The autorun entry, in a configuration folder of the test's own.

#include "support/EnvOverride.h"
#include "support/TempFolder.h"

#include "platform/Autorun.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using kestovar::test::EnvOverride;
using kestovar::test::TempFolder;
using namespace kestovar::platform;

// Reads the whole file as bytes; a file that does not open gives an empty string, because the
// failed stream's iterator equals the end iterator at once.
std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Finds "\nExec=", so only a key at the start of a line matches and the leading "[Desktop Entry]"
// line keeps it from being first. Gives an empty string when there is no such line; with no
// newline after it, npos minus begin is huge and substr stops at the end of the text.
std::string ExecLineOf(const std::string& entry)
{
    const std::string text = ReadText(entry);
    const auto at = text.find("\nExec=");
    if (at == std::string::npos)
        return {};
    // Six is the length of "\nExec=", so begin is the first character of the value.
    const auto begin = at + 6;
    return text.substr(begin, text.find('\n', begin) - begin);
}

// What a desktop reads out of an Exec value: the string escapes of the file
// format first, then the arguments with their quoting, then "%%" as "%".
std::vector<std::string> ExecArguments(const std::string& value)
{
    // First pass: the file format's string escapes, e.g. "a\\\\b" in the file becomes "a\\b" here;
    // a backslash last or before any other letter throws.
    std::string line;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            line += value[i];
            continue;
        }
        if (++i == value.size())
            throw std::invalid_argument("a lone backslash at the end");
        switch (value[i]) {
        case 's': line += ' '; break;
        case 'n': line += '\n'; break;
        case 't': line += '\t'; break;
        case 'r': line += '\r'; break;
        case '\\': line += '\\'; break;
        default: throw std::invalid_argument("an unknown string escape");
        }
    }
    // Second pass: runs of spaces split arguments and never make an empty one, since inArg turns
    // true only on a non-space character.
    std::vector<std::string> args;
    std::string arg;
    bool inArg = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == ' ') {
            if (inArg)
                args.push_back(arg);
            arg.clear();
            inArg = false;
            continue;
        }
        inArg = true;
        if (c != '"') {
            if (std::string("\\`$'<>~|&;*?#()\"\t\n").find(c) != std::string::npos)
                throw std::invalid_argument("a reserved character outside quotes");
            arg += c;
            continue;
        }
        // Ends with i on the closing quote; the outer ++i steps past it, so text right after a
        // quote joins the same argument ("a"b gives ab).
        for (++i;; ++i) {
            if (i == line.size())
                throw std::invalid_argument("an unclosed quote");
            if (line[i] == '"')
                break;
            // Inside quotes a backslash may stand only before " ` $ or \, and only the escaped
            // character is kept: \$ gives $.
            if (line[i] == '\\') {
                if (++i == line.size() || std::string("\"`$\\").find(line[i]) == std::string::npos)
                    throw std::invalid_argument("a backslash before an ordinary character");
            } else if (line[i] == '`' || line[i] == '$') {
                throw std::invalid_argument("an unescaped ` or $ in quotes");
            }
            arg += line[i];
        }
    }
    if (inArg)
        args.push_back(arg);
    // Third pass: "%%" becomes "%", e.g. "100%%" gives "100%"; a lone "%" or one before any other
    // character, such as "%f", throws.
    for (auto& a : args) {
        std::string out;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (a[i] == '%') {
                if (++i == a.size() || a[i] != '%')
                    throw std::invalid_argument("a field code");
            }
            out += a[i];
        }
        a = out;
    }
    return args;
}

// Members start in declaration order, so temp exists before XDG_CONFIG_HOME points into it, and
// the variable is restored before the folder goes. The config folder itself is not created.
class Autorun : public ::testing::Test {
protected:
    std::string Config() const { return temp / "config"; }
    std::string Entry() const { return Config() + "/autostart/Kestovar.desktop"; }

    TempFolder temp;
    EnvOverride config{"XDG_CONFIG_HOME", (temp / "config").c_str()};
};

TEST_F(Autorun, CreateTestAndDelete)
{
    EXPECT_FALSE(AutorunExists());
    DeleteAutorun();  // nothing to delete is no error

    // The configuration folder does not exist yet either.
    CreateAutorun("/opt/kestovar");
    EXPECT_TRUE(AutorunExists());
    EXPECT_EQ(AutorunEntryPath(), Entry());
    EXPECT_EQ(ReadText(Entry()),
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=Kestovar\n"
              "Comment=Поздравления с днями рождения\n"
              "Exec=\"/opt/kestovar/Kestovar\" /check\n"
              "Terminal=false\n"
              "NoDisplay=false\n"
              "X-GNOME-Autostart-enabled=true\n");
    // Masking with perms::all drops any special bits, so the entry must be exactly rw-r--r--.
    EXPECT_EQ(fs::status(Entry()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);

    // A second create replaces the entry and leaves nothing else behind.
    CreateAutorun("/srv/other");
    EXPECT_EQ(ExecLineOf(Entry()), "\"/srv/other/Kestovar\" /check");
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(Config() + "/autostart"))
        names.push_back(e.path().filename().string());
    // Only the entry is left, so replacing it leaves no second file in the folder.
    EXPECT_EQ(names, std::vector<std::string>{"Kestovar.desktop"});

    DeleteAutorun();
    EXPECT_FALSE(AutorunExists());
    EXPECT_FALSE(fs::exists(Entry()));
    // Deleting an entry that is already gone raises no error and changes nothing.
    DeleteAutorun();
    EXPECT_FALSE(AutorunExists());
}

TEST_F(Autorun, ExecLineQuotesAnyProgramFolder)
{
    const struct {
        std::string folder;
        std::string exec;  // as it stands in the file
    } cases[] = {
        {"/opt/kestovar", R"("/opt/kestovar/Kestovar" /check)"},
        {"/", R"("/Kestovar" /check)"},
        {"/home/u/My Programs", R"("/home/u/My Programs/Kestovar" /check)"},
        {"/home/u/say \"hi\"", R"("/home/u/say \\"hi\\"/Kestovar" /check)"},
        {"/home/u/$HOME", R"("/home/u/\\$HOME/Kestovar" /check)"},
        {"/home/u/`id`", R"("/home/u/\\`id\\`/Kestovar" /check)"},
        {"/home/u/a\\b", R"("/home/u/a\\\\b/Kestovar" /check)"},
        {"/home/u/100%", R"("/home/u/100%%/Kestovar" /check)"},
        {"/home/u/%f %U", R"("/home/u/%%f %%U/Kestovar" /check)"},
        {"/home/u/it's; a & b", R"("/home/u/it's; a & b/Kestovar" /check)"},
        {"/home/u/tab\there", R"("/home/u/tab\there/Kestovar" /check)"},
        {"/home/u/Программы", R"("/home/u/Программы/Kestovar" /check)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(AutorunExecValue(c.folder), c.exec);
        CreateAutorun(c.folder);
        const std::string exec = ExecLineOf(Entry());
        EXPECT_EQ(exec, c.exec);
        // The folder "/" gives "/Kestovar", not "//Kestovar".
        const std::string program = (c.folder == "/" ? "" : c.folder) + "/Kestovar";
        // Decoding the written value must give back exactly the program path and "/check" as two
        // arguments.
        EXPECT_EQ(ExecArguments(exec), (std::vector<std::string>{program, "/check"}));
    }
}

// XDG_CONFIG_HOME counts only when it is an absolute path; unset, empty or relative falls back to
// HOME/.config.
TEST_F(Autorun, FolderFromTheEnvironment)
{
    const std::string home = temp / "home";
    EnvOverride homeVar("HOME", home.c_str());
    const struct {
        const char* xdgConfigHome;  // nullptr: unset
        std::string entry;
    } cases[] = {
        {nullptr, home + "/.config/autostart/Kestovar.desktop"},
        {"", home + "/.config/autostart/Kestovar.desktop"},
        {"relative/config", home + "/.config/autostart/Kestovar.desktop"},
        {"/elsewhere/cfg", "/elsewhere/cfg/autostart/Kestovar.desktop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdgConfigHome ? c.xdgConfigHome : "(unset)");
        EnvOverride xdg("XDG_CONFIG_HOME", c.xdgConfigHome);
        EXPECT_EQ(AutorunEntryPath(), c.entry);
    }

    // The entry goes where the lookup says, each time anew.
    EnvOverride xdg("XDG_CONFIG_HOME", nullptr);
    CreateAutorun("/opt/kestovar");
    EXPECT_TRUE(fs::is_regular_file(home + "/.config/autostart/Kestovar.desktop"));
    EXPECT_TRUE(AutorunExists());
    {
        // AutorunExists looks the path up anew each call, so with the variable pointing at
        // Config() the entry under home is not seen.
        EnvOverride other("XDG_CONFIG_HOME", Config().c_str());
        EXPECT_FALSE(AutorunExists());
    }
    // The override above has ended, so the variable is unset again and the delete finds the entry
    // under home.
    DeleteAutorun();
    EXPECT_FALSE(fs::exists(home + "/.config/autostart/Kestovar.desktop"));
}

TEST_F(Autorun, AFailedWriteRaisesTheError)
{
    const std::string message = "Failed to set data for 'Kestovar'";
    // An empty string stands for "no exception", so a create that succeeds shows as a mismatch
    // with the message.
    auto errorOf = [](const std::string& folder) -> std::string {
        try {
            CreateAutorun(folder);
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        return "";
    };

    // The configuration folder is a file.
    std::ofstream(Config()) << "not a folder";
    // Config() is a regular file, so the autostart folder cannot be made inside it.
    EXPECT_EQ(errorOf("/opt/kestovar"), message);
    EXPECT_FALSE(AutorunExists());
    // Removed so that the next case gets as far as the folder name.
    fs::remove(Config());

    // A folder name that is not UTF-8 cannot stand in a desktop entry.
    EXPECT_EQ(errorOf("/opt/\xff\xfe"), message);
    EXPECT_FALSE(AutorunExists());

    // Root passes permission checks, so the read-only folder fails to block a write only for other
    // users.
    if (::geteuid() != 0) {
        fs::create_directories(Config() + "/autostart");
        fs::permissions(Config() + "/autostart", fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(errorOf("/opt/kestovar"), message);
        // Write access comes back so the temporary folder can be removed when the test ends.
        fs::permissions(Config() + "/autostart", fs::perms::owner_all);
    }
}

}  // namespace
