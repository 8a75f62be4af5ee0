// The modules' message catalogue: every message has both texts with the same printf conversions, the
// generated tables give back exactly the catalogue's texts in both forms, and the generator refuses a
// faulty catalogue, saying where.
#include "../catalogue.h"
#include "extract_msg.h"
#include "sfx_test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

using namespace sfxtest;

namespace {

using catalogue::Message;

// The catalogue read on its own, without the generator.
std::vector<Message> readCatalogue() {
    return catalogue::read(QM_MSG_CATALOGUE);
}

// The printf conversions in order, "%%" left out.
std::vector<std::string> conversions(const std::string& s) {
    static const std::regex conv("%[-+ #0-9.]*(hh|h|ll|l|z|j|t)?[diouxXcsp%]");
    std::vector<std::string> out;
    for (std::sregex_iterator it(s.begin(), s.end(), conv), end; it != end; ++it)
        if (it->str() != "%%") out.push_back(it->str());
    return out;
}

bool inGroups(const std::string& id, const std::vector<std::string>& groups) {
    std::string g = id.substr(0, id.find('_'));
    return std::find(groups.begin(), groups.end(), g) != groups.end();
}

TEST(MessageCatalogue, EveryMessageHasBothTextsWithTheSameConversions) {
    auto msgs = readCatalogue();
    ASSERT_GT(msgs.size(), 50u);
    std::set<std::string> ids;
    for (const auto& m : msgs) {
        SCOPED_TRACE("line " + std::to_string(m.line) + ": " + m.id);
        EXPECT_TRUE(ids.insert(m.id).second) << "id given twice";
        EXPECT_TRUE(std::regex_match(m.id, std::regex("[a-z0-9]+_[a-z0-9_]+")));
        EXPECT_FALSE(m.text[0].empty()) << "no English text";
        EXPECT_FALSE(m.text[1].empty()) << "no Japanese text";
        EXPECT_EQ(conversions(m.text[0]), conversions(m.text[1]));
        // Japanese texts are Japanese, and every text goes to CP932 (DOS, Win16) and back unchanged.
        if (m.id != "w16_browse_file") {
            EXPECT_NE(m.text[0], m.text[1]);
        }
        for (const auto& t : m.text)
            EXPECT_EQ(cp932ToUtf8(utf8ToCp932(t)), t);
    }
}

// The Linux module's tables (English in UTF-8, Japanese stored in CP932 and decoded once) give back the
// catalogue's texts, in the catalogue's order.
TEST(MessageCatalogue, LinuxTablesGiveBackTheCatalogue) {
    std::vector<Message> msgs;
    for (const auto& m : readCatalogue())
        if (inGroups(m.id, {"cli", "r", "name", "link", "op"})) msgs.push_back(m);
    ASSERT_EQ(msgs.size(), size_t(QM_MSG_COUNT));
    ASSERT_EQ(qm_msg_use(QM_LANG_EN), QM_LANG_EN);
    for (int i = 0; i < QM_MSG_COUNT; i++)
        EXPECT_EQ(qm_msg(i), msgs[i].text[0]) << msgs[i].id;
    ASSERT_EQ(qm_msg_use(QM_LANG_JA), QM_LANG_JA);
    for (int i = 0; i < QM_MSG_COUNT; i++)
        EXPECT_EQ(qm_msg(i), msgs[i].text[1]) << msgs[i].id;
    EXPECT_EQ(std::string(qm_msg(QM_MSG_R_FAILED)), "失敗しました");
    EXPECT_EQ(qm_msg_use(QM_LANG_EN), QM_LANG_EN);
    EXPECT_EQ(std::string(qm_msg(QM_MSG_R_FAILED)), "failed");
}

// The C string literals of a generated array: "qm_msg_en[...] = "..." "..." ;" with octal escapes.
std::string literalBlock(const std::string& source, const std::string& name) {
    size_t at = source.find("const char " + name + "[");
    EXPECT_NE(at, std::string::npos) << name;
    if (at == std::string::npos) return "";
    size_t end = source.find(";\n", at);
    std::string out;
    bool inside = false;
    for (size_t i = source.find('=', at); i < end; i++) {
        char c = source[i];
        if (c == '"') {
            inside = !inside;
        } else if (inside && c == '\\') {
            out += static_cast<char>(std::stoi(source.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else if (inside) {
            out += c;
        }
    }
    return out;
}

std::vector<unsigned> offsets(const std::string& source, const std::string& name) {
    size_t at = source.find("const unsigned short " + name + "[");
    EXPECT_NE(at, std::string::npos) << name;
    std::vector<unsigned> out;
    if (at == std::string::npos) return out;
    std::string body = source.substr(source.find('{', at) + 1);
    body = body.substr(0, body.find('}'));
    std::stringstream ss(body);
    for (std::string n; std::getline(ss, n, ',');)
        if (n.find_first_of("0123456789") != std::string::npos) out.push_back(unsigned(std::stoul(n)));
    return out;
}

// The CP932 form, as DOS and Win16 take it: both blocks in CP932, each text where its offset says, for
// just the groups asked for.
TEST(MessageCatalogue, Cp932FormHoldsTheGroupsAskedFor) {
    TempDir work;
    qm::test::Ran r = qm::test::run({QM_GEN_MESSAGES, "--form", "cp932", "--groups", "w16,win",
                                     QM_MSG_CATALOGUE, (work / "t.c").string(), (work / "t.h").string()},
                                    {.cwd = work.path(), .newSession = true});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string source = readFile(work / "t.c"), header = readFile(work / "t.h");
    std::vector<Message> msgs;
    for (const auto& m : readCatalogue())
        if (inGroups(m.id, {"win", "w16"})) msgs.push_back(m);
    ASSERT_FALSE(msgs.empty());
    EXPECT_NE(header.find("QM_MSG_FORM_CP932"), std::string::npos);
    EXPECT_NE(header.find("QM_MSG_W16_KEPT,"), std::string::npos);
    EXPECT_EQ(header.find("QM_MSG_CLI_"), std::string::npos) << "a group not asked for";
    for (int k = 0; k < 2; k++) {
        std::string block = literalBlock(source, k ? "qm_msg_ja" : "qm_msg_en");
        auto at = offsets(source, k ? "qm_msg_ja_at" : "qm_msg_en_at");
        ASSERT_EQ(at.size(), msgs.size());
        for (size_t i = 0; i < msgs.size(); i++) {
            ASSERT_LT(at[i], block.size());
            EXPECT_EQ(cp932ToUtf8(std::string(block.c_str() + at[i])), msgs[i].text[k]) << msgs[i].id;
        }
    }
}

// A faulty catalogue is refused with its line, and nothing is written.
TEST(MessageCatalogue, GeneratorRefusesFaultyCatalogues) {
    struct Case {
        const char* what;
        std::string line; // the second message line of a catalogue
        const char* said;
    } cases[] = {
        {"no Japanese", "cli_b\tTwo\n", "an English and a Japanese text are needed"},
        {"empty Japanese", "cli_b\tTwo\t\n", "the Japanese text is empty"},
        {"four fields", "cli_b\tTwo\t二\textra\n", "more than three fields"},
        {"a conversion missing", "cli_b\t%s: two\t二\n", "conversions differ"},
        {"conversions swapped", "cli_b\t%s %d\t%d %s\n", "conversions differ"},
        {"another length", "cli_b\t%lu\t%u\n", "conversions differ"},
        {"a cut conversion", "cli_b\tfifty %\t五十 %\n", "cut off or unknown"},
        {"unknown escape", "cli_b\tTwo\\q\t二\n", "bad escape"},
        {"id twice", "cli_a\tTwo\t二\n", "id given twice"},
        {"id without group", "two\tTwo\t二\n", "an id is a group"},
        {"upper-case id", "cli_B\tTwo\t二\n", "an id is a group"},
        {"not in CP932", "cli_b\tTwo\t\xF0\x9F\x98\x80\n", "does not go to CP932"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir work;
        writeFile(work / "m.txt", "# a catalogue\ncli_a\tOne: %s\t一: %s\n" + c.line);
        qm::test::Ran r = qm::test::run(
            {QM_GEN_MESSAGES, (work / "m.txt").string(), (work / "t.c").string(), (work / "t.h").string()},
            {.cwd = work.path(), .newSession = true});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("m.txt:3: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(work / "t.c"));
        EXPECT_FALSE(fs::exists(work / "t.h"));
    }
    // The same catalogue without the fault is taken.
    TempDir work;
    writeFile(work / "m.txt",
              "# a catalogue\ncli_a\tOne: %s\t一: %s\n\ncli_b\t%%\\s%lu\\n\t%%\\s%lu 個\\n\n");
    qm::test::Ran r = qm::test::run({QM_GEN_MESSAGES, "--check", (work / "m.txt").string()},
                                    {.cwd = work.path(), .newSession = true});
    EXPECT_EQ(r.code, 0) << r.err;
    r = qm::test::run(
        {QM_GEN_MESSAGES, (work / "m.txt").string(), (work / "t.c").string(), (work / "t.h").string()},
        {.cwd = work.path(), .newSession = true});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(readFile(work / "t.h").find("QM_MSG_CLI_B,\n    QM_MSG_COUNT"), std::string::npos);
}

} // namespace
