// Template copies with another typeface. The program's own two templates come from the
// linked resources; synthetic ones in both forms, well formed and truncated, are written
// into the resources of a scratch copy of this executable and read from there. Every
// substituted copy is checked byte by byte against its original, and copies whose items
// had to move are turned into real dialogs and read back control by control.
#include "app/template_font.h"

#include <gtest/gtest.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main_window_class.h"
#include "res/resource_ids.h"
#include "tests/support/byte_writer.h"
#include "tests/support/temp_files.h"
#include "tests/support/window_text.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Field = std::vector<uint16_t>;  // one variable-length field, word by word

Field Name(const std::wstring& text)
{
    Field field(text.begin(), text.end());
    field.push_back(0);
    return field;
}

Field Ordinal(uint16_t value)
{
    return {0xFFFF, value};
}

uint32_t FaceBytes(const wchar_t* face)
{
    return uint32_t(2 * (wcslen(face) + 1));
}

// ---- Building templates ----

struct ItemShape {
    uint32_t style;
    int16_t x, y, cx, cy;
    int32_t id;
    Field windowClass;
    Field title;
    Bytes data;  // creation data, after its count word
};

struct TemplateShape {
    bool extended;
    uint32_t style;
    Field menu, windowClass, title;
    uint16_t pointSize, weight;
    uint8_t italic, charset;
    Field face;  // written only with DS_SETFONT
    std::vector<ItemShape> items;
};

void PutField(Bytes& bytes, const Field& field)
{
    for (uint16_t word : field)
        Put16(bytes, word);
}

Bytes BuildTemplate(const TemplateShape& shape)
{
    Bytes bytes;
    if (shape.extended) {
        Put16(bytes, 1);
        Put16(bytes, 0xFFFF);
        Put32(bytes, 0);  // help id
        Put32(bytes, 0);  // extended style
        Put32(bytes, shape.style);
    } else {
        Put32(bytes, shape.style);
        Put32(bytes, 0);
    }
    Put16(bytes, uint16_t(shape.items.size()));
    for (int16_t value : {10, 10, 200, 120})
        Put16(bytes, uint16_t(value));
    PutField(bytes, shape.menu);
    PutField(bytes, shape.windowClass);
    PutField(bytes, shape.title);
    if (shape.style & DS_SETFONT) {
        Put16(bytes, shape.pointSize);
        if (shape.extended) {
            Put16(bytes, shape.weight);
            bytes.push_back(shape.italic);
            bytes.push_back(shape.charset);
        }
        PutField(bytes, shape.face);
    }
    for (const ItemShape& item : shape.items) {
        while (bytes.size() % 4)
            bytes.push_back(0);
        if (shape.extended) {
            Put32(bytes, 0);
            Put32(bytes, 0);
            Put32(bytes, item.style);
        } else {
            Put32(bytes, item.style);
            Put32(bytes, 0);
        }
        for (int16_t value : {item.x, item.y, item.cx, item.cy})
            Put16(bytes, uint16_t(value));
        if (shape.extended)
            Put32(bytes, uint32_t(item.id));
        else
            Put16(bytes, uint16_t(item.id));
        PutField(bytes, item.windowClass);
        PutField(bytes, item.title);
        Put16(bytes, uint16_t(item.data.size()));
        bytes.insert(bytes.end(), item.data.begin(), item.data.end());
    }
    return bytes;
}

// ---- Reading templates: the test's own walk, the oracle for every copy ----

struct ReadItem {
    size_t begin, end;
    int32_t id;
    bool textTitle;
    std::wstring title;
    int16_t x, y, cx, cy;
};

struct ReadTemplate {
    bool ok;
    bool extended;
    uint32_t style;
    size_t pointSizeOffset, faceOffset, faceBytes;
    uint16_t pointSize, weight;
    uint8_t italic, charset;
    std::wstring face;
    std::vector<ReadItem> items;
    size_t itemsEnd;
};

uint16_t Word(const Bytes& bytes, size_t offset)
{
    return offset + 2 <= bytes.size() ? uint16_t(bytes[offset] | bytes[offset + 1] << 8) : 0xEEEE;
}

uint32_t Dword(const Bytes& bytes, size_t offset)
{
    return Word(bytes, offset) | uint32_t(Word(bytes, offset + 2)) << 16;
}

// Steps over a field at `offset`; a text field's characters go to `text`.
size_t ReadField(const Bytes& bytes, size_t offset, std::wstring* text, bool* isText)
{
    if (isText)
        *isText = Word(bytes, offset) != 0xFFFF;
    if (Word(bytes, offset) == 0xFFFF)
        return offset + 4;
    std::wstring value;
    while (offset < bytes.size() && Word(bytes, offset) != 0) {
        value.push_back(wchar_t(Word(bytes, offset)));
        offset += 2;
    }
    if (text)
        *text = value;
    return offset + 2;
}

ReadTemplate Read(const Bytes& bytes)
{
    ReadTemplate t = {};
    t.extended = Word(bytes, 2) == 0xFFFF;
    t.style = Dword(bytes, t.extended ? 12 : 0);
    size_t count = Word(bytes, t.extended ? 16 : 8);
    size_t offset = t.extended ? 26 : 18;
    for (int field = 0; field < 3; ++field)
        offset = ReadField(bytes, offset, nullptr, nullptr);
    if (t.style & DS_SETFONT) {
        t.pointSizeOffset = offset;
        t.pointSize = Word(bytes, offset);
        if (t.extended) {
            t.weight = Word(bytes, offset + 2);
            t.italic = bytes.at(offset + 4);
            t.charset = bytes.at(offset + 5);
        }
        t.faceOffset = offset + (t.extended ? 6 : 2);
        offset = ReadField(bytes, t.faceOffset, &t.face, nullptr);
        t.faceBytes = offset - t.faceOffset;
    }
    for (size_t i = 0; i < count; ++i) {
        ReadItem item = {};
        item.begin = (offset + 3) & ~size_t(3);
        size_t at = item.begin + (t.extended ? 12 : 8);
        item.x = int16_t(Word(bytes, at));
        item.y = int16_t(Word(bytes, at + 2));
        item.cx = int16_t(Word(bytes, at + 4));
        item.cy = int16_t(Word(bytes, at + 6));
        item.id = t.extended ? int32_t(Dword(bytes, at + 8)) : Word(bytes, at + 8);
        at += t.extended ? 12 : 10;
        at = ReadField(bytes, at, nullptr, nullptr);
        at = ReadField(bytes, at, &item.title, &item.textTitle);
        item.end = at + 2 + Word(bytes, at);
        if (item.end > bytes.size())
            return t;
        t.items.push_back(item);
        offset = item.end;
    }
    t.itemsEnd = offset;
    t.ok = offset <= bytes.size();
    return t;
}

// ---- Resources ----

Bytes ResourceBytes(HMODULE module, const wchar_t* name)
{
    HRSRC found = FindResourceW(module, name, RT_DIALOG);
    if (!found)
        return {};
    const uint8_t* data = static_cast<const uint8_t*>(LockResource(LoadResource(module, found)));
    return Bytes(data, data + SizeofResource(module, found));
}

struct Copy {
    DLGTEMPLATE* block;  // null when the function gave null
    uint32_t templateSize;
    Bytes bytes;
};

Copy LoadCopy(HMODULE module, const wchar_t* name, uint16_t pointSize, const wchar_t* face,
              uint32_t faceBytes)
{
    TemplateFontOverride font = {0, pointSize, face, faceBytes};
    Copy copy = {};
    copy.block = LoadDialogTemplateWithFont(name, module, &font);
    copy.templateSize = font.templateSize;
    if (copy.block) {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(copy.block);
        copy.bytes.assign(data, data + font.templateSize);
    }
    return copy;
}

// Synthetic templates: a name for the scratch module and the bytes written under it.
struct SyntheticTemplate {
    const wchar_t* name;
    Bytes bytes;
};

ItemShape Button(int32_t id, const wchar_t* text, int16_t x, int16_t y)
{
    return {WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, x, y, 50, 14, id, Ordinal(0x0080), Name(text), {}};
}

ItemShape Edit(int32_t id, const wchar_t* text, int16_t x, int16_t y)
{
    return {WS_CHILD | WS_VISIBLE | WS_BORDER | ES_AUTOHSCROLL, x, y, 120, 14, id, Ordinal(0x0081), Name(text), {}};
}

ItemShape Label(int32_t id, const wchar_t* text, int16_t x, int16_t y)
{
    return {WS_CHILD | WS_VISIBLE | SS_LEFT, x, y, 90, 9, id, Ordinal(0x0082), Name(text), {}};
}

// Controls whose titles have odd and even lengths, so that items end on either half of
// a 4-byte boundary, and one with a class given by name.
std::vector<ItemShape> SampleItems()
{
    std::vector<ItemShape> items = {
        Button(IDOK, L"OK", 140, 95),
        Edit(101, L"text", 10, 10),
        Label(102, L"Label five", 10, 30),
        Label(103, L"", 10, 44),
        Button(104, L"Odd", 80, 95),
    };
    ItemShape named = Label(105, L"Named class", 110, 30);
    named.windowClass = Name(L"Static");
    items.push_back(named);
    return items;
}

TemplateShape Extended(const wchar_t* face)
{
    return {true, DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU, Name(L""), Name(L""), Name(L"Extended"),
            10, 700, 1, 128, Name(face), SampleItems()};
}

TemplateShape Classic(const wchar_t* face)
{
    return {false, DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU, Name(L""), Name(L""), Name(L"Classic"),
            8, 0, 0, 0, Name(face), SampleItems()};
}

Bytes Truncated(Bytes bytes, size_t size)
{
    bytes.resize(size);
    return bytes;
}

std::vector<SyntheticTemplate> SyntheticTemplates()
{
    std::vector<SyntheticTemplate> all;
    all.push_back({L"EXTENDED", BuildTemplate(Extended(L"MS Shell Dlg"))});
    all.push_back({L"CLASSIC", BuildTemplate(Classic(L"Tahoma"))});

    TemplateShape noFont = Extended(L"MS Shell Dlg");
    noFont.style &= ~DS_SETFONT;
    all.push_back({L"NOFONT", BuildTemplate(noFont)});
    TemplateShape classicNoFont = Classic(L"Tahoma");
    classicNoFont.style &= ~DS_SETFONT;
    all.push_back({L"CLASSICNOFONT", BuildTemplate(classicNoFont)});

    all.push_back({L"EMPTYFACE", BuildTemplate(Extended(L""))});

    // Ordinal menu, named class, creation data of odd and even length, ordinal title.
    TemplateShape mixed = Extended(L"Tahoma");
    mixed.menu = Ordinal(7);
    mixed.windowClass = Name(L"Cls");
    mixed.items[1].data = {1, 2, 3};
    mixed.items[2].data = {4, 5, 6, 7};
    mixed.items[3].title = Ordinal(42);
    all.push_back({L"MIXED", BuildTemplate(mixed)});
    TemplateShape classicMixed = Classic(L"MS Shell Dlg");
    classicMixed.menu = Ordinal(7);
    classicMixed.items[0].data = {9};
    classicMixed.items[4].data = {1, 2, 3, 4, 5, 6};
    all.push_back({L"CLASSICMIXED", BuildTemplate(classicMixed)});

    // Creation data that standard controls ignore, for a dialog built from a moved copy.
    TemplateShape withData = Extended(L"MS Shell Dlg");
    withData.items[0].data = {1, 2, 3};
    withData.items[4].data = {8, 9};
    all.push_back({L"WITHDATA", BuildTemplate(withData)});

    // Bytes after the last item stay after it, wherever the items go.
    Bytes trailing = BuildTemplate(Extended(L"MS Shell Dlg"));
    trailing.insert(trailing.end(), {0xAB, 0xCD, 0xEF, 0x01, 0x23, 0x45});
    all.push_back({L"TRAILING", trailing});

    // Malformed: each runs out before its own end.
    Bytes extended = BuildTemplate(Extended(L"MS Shell Dlg"));
    ReadTemplate layout = Read(extended);
    all.push_back({L"CUTHEADER", Truncated(extended, 20)});
    all.push_back({L"CUTTITLE", Truncated(extended, 26 + 4 + 6)});
    all.push_back({L"CUTFONT", Truncated(extended, layout.faceOffset - 2)});
    all.push_back({L"CUTFACE", Truncated(extended, layout.faceOffset + 10)});
    all.push_back({L"CUTITEM", Truncated(extended, layout.items[3].begin + 30)});
    TemplateShape tooMany = Extended(L"MS Shell Dlg");
    Bytes tooManyBytes = BuildTemplate(tooMany);
    tooManyBytes[16] = uint8_t(tooMany.items.size() + 1);
    all.push_back({L"COUNTTOOBIG", tooManyBytes});
    TemplateShape longData = Extended(L"MS Shell Dlg");
    longData.items.back().data = {1, 2, 3, 4};
    Bytes longDataBytes = BuildTemplate(longData);
    longDataBytes.resize(longDataBytes.size() - 2);
    all.push_back({L"CUTDATA", longDataBytes});
    return all;
}

// A scratch copy of this executable with the synthetic templates among its resources,
// loaded as a data file for the whole program.
struct ScratchModule {
    TempFolder* folder;
    HMODULE module;
};

ScratchModule g_scratch;

HMODULE Own()
{
    return GetModuleHandleW(nullptr);
}

class TemplateFontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        g_scratch.folder = new TempFolder();
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring path = g_scratch.folder->File(L"templates.dll");
        ASSERT_TRUE(CopyFileW(self, path.c_str(), FALSE));
        HANDLE update = BeginUpdateResourceW(path.c_str(), FALSE);
        ASSERT_NE(update, nullptr);
        std::vector<SyntheticTemplate> all = SyntheticTemplates();
        for (SyntheticTemplate& t : all)
            ASSERT_TRUE(UpdateResourceW(update, RT_DIALOG, t.name, MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL),
                                        t.bytes.data(), DWORD(t.bytes.size())))
                << "cannot add " << std::string(t.name, t.name + wcslen(t.name));
        ASSERT_TRUE(EndUpdateResourceW(update, FALSE));
        g_scratch.module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(g_scratch.module, nullptr);
    }

    static void TearDownTestSuite()
    {
        if (g_scratch.module)
            FreeLibrary(g_scratch.module);
        delete g_scratch.folder;
        g_scratch = {};
    }
};

// Everything a substituted copy must keep of its original: the header and fields up to
// the font, weight, italic and character set, every item byte for byte on a 4-byte
// boundary, nothing but zeros in between, and the bytes after the last item.
void ExpectFaithfulCopy(const std::string& label, const Bytes& original, const Copy& copy,
                        const wchar_t* face, uint16_t pointSize)
{
    SCOPED_TRACE(label);
    ASSERT_NE(copy.block, nullptr);
    ReadTemplate before = Read(original);
    ReadTemplate after = Read(copy.bytes);
    ASSERT_TRUE(before.ok) << "the original does not read as a template";
    ASSERT_TRUE(after.ok) << "the copy's items run past its end";
    uint32_t faceBytes = FaceBytes(face);

    EXPECT_EQ(Utf8(after.face), Utf8(face));
    EXPECT_EQ(after.faceBytes, faceBytes);
    EXPECT_EQ(after.faceOffset, before.faceOffset);
    EXPECT_EQ(after.pointSize, pointSize ? pointSize : before.pointSize);
    EXPECT_EQ(after.weight, before.weight);
    EXPECT_EQ(after.italic, before.italic);
    EXPECT_EQ(after.charset, before.charset);
    EXPECT_TRUE(std::equal(original.begin(), original.begin() + before.pointSizeOffset, copy.bytes.begin()))
        << "header and fields before the font differ";
    EXPECT_TRUE(std::equal(original.begin() + before.pointSizeOffset + 2, original.begin() + before.faceOffset,
                           copy.bytes.begin() + after.pointSizeOffset + 2))
        << "font fields after the point size differ";

    ASSERT_EQ(after.items.size(), before.items.size());
    Bytes zeros(copy.bytes.size());
    std::memcpy(zeros.data(), copy.bytes.data(), after.faceOffset + after.faceBytes);
    for (size_t i = 0; i < after.items.size(); ++i) {
        const ReadItem& a = after.items[i];
        const ReadItem& b = before.items[i];
        EXPECT_EQ(a.begin % 4, 0u) << "item " << i << " is not on a 4-byte boundary";
        ASSERT_EQ(a.end - a.begin, b.end - b.begin) << "item " << i;
        EXPECT_TRUE(std::equal(original.begin() + b.begin, original.begin() + b.end, copy.bytes.begin() + a.begin))
            << "item " << i << " differs from the original's";
        std::memcpy(zeros.data() + a.begin, copy.bytes.data() + a.begin, a.end - a.begin);
    }
    // What follows the last item is carried over as it stands.
    ASSERT_EQ(copy.bytes.size() - after.itemsEnd, original.size() - before.itemsEnd);
    std::memcpy(zeros.data() + after.itemsEnd, original.data() + before.itemsEnd, original.size() - before.itemsEnd);
    EXPECT_EQ(zeros, copy.bytes) << "bytes outside the header, the font and the items are not zero";

    // A length change by a multiple of 4 is the plain three-piece copy.
    if ((before.faceBytes - faceBytes) % 4 == 0) {
        Bytes straight(original.begin(), original.begin() + before.faceOffset);
        if (pointSize) {
            straight[before.pointSizeOffset] = uint8_t(pointSize);
            straight[before.pointSizeOffset + 1] = uint8_t(pointSize >> 8);
        }
        const uint8_t* faceData = reinterpret_cast<const uint8_t*>(face);
        straight.insert(straight.end(), faceData, faceData + faceBytes);
        straight.insert(straight.end(), original.begin() + before.faceOffset + before.faceBytes, original.end());
        EXPECT_EQ(copy.bytes, straight) << "not the three-piece copy";
        EXPECT_EQ(copy.templateSize, original.size() - before.faceBytes + faceBytes);
    }
}

// ---- SkipTemplateField ----

TEST(SkipTemplateField, StepsOverEachKindOfField)
{
    struct Row {
        const char* label;
        Field words;
        size_t advance;  // in words
    } rows[] = {
        {"ordinal", {0xFFFF, 0x0080, 0x4141}, 2},
        {"ordinal 0, not an empty name", {0xFFFF, 0x0000, 0x4141}, 2},
        {"empty name", {0x0000, 0x4141}, 1},
        {"string", {'a', 'b', 'c', 0, 0x4141}, 4},
        {"one character", {'x', 0, 0x4141}, 2},
        {"string holding 0xFFFF after its first character", {'a', 0xFFFF, 0, 0x4141}, 3},
    };
    for (const Row& row : rows) {
        const uint16_t* field = row.words.data();
        EXPECT_EQ(SkipTemplateField(field), field + row.advance) << row.label;
    }
}

// ---- The program's own templates ----

TEST_F(TemplateFontTest, ProgramTemplatesTakeSegoeUi)
{
    struct Row {
        const char* label;
        const wchar_t* resource;
        size_t size, copySize;
        const wchar_t* face;
        uint16_t pointSize, weight;
        uint8_t italic, charset;
        size_t items;
    } rows[] = {
        {"main", L"Sumbright", 1100, 1092, L"MS UI Gothic", 9, 0, 0, 0, 26},
        {"progress", MAKEINTRESOURCEW(IDD_PROGRESS), 212, 204, L"MS Shell Dlg", 8, 400, 0, 1, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        Bytes original = ResourceBytes(Own(), row.resource);
        ASSERT_EQ(original.size(), row.size);
        ReadTemplate before = Read(original);
        EXPECT_TRUE(before.extended);
        EXPECT_EQ(Utf8(before.face), Utf8(row.face));
        EXPECT_EQ(before.items.size(), row.items);

        Copy copy = LoadCopy(Own(), row.resource, 0, L"Segoe UI", 18);
        ASSERT_NE(copy.block, nullptr);
        EXPECT_EQ(copy.templateSize, row.copySize);
        ReadTemplate after = Read(copy.bytes);
        EXPECT_EQ(Utf8(after.face), "Segoe UI");
        EXPECT_EQ(after.pointSize, row.pointSize);
        EXPECT_EQ(after.weight, row.weight);
        EXPECT_EQ(after.italic, row.italic);
        EXPECT_EQ(after.charset, row.charset);
        ExpectFaithfulCopy(row.label, original, copy, L"Segoe UI", 0);
        EXPECT_EQ(ResourceBytes(Own(), row.resource), original) << "the resource itself changed";
        free(copy.block);
    }
}

// ---- Substituted copies of every shape ----

TEST_F(TemplateFontTest, SubstitutedCopiesKeepEverythingButTheFont)
{
    struct Row {
        const char* label;
        bool own;  // the program's templates; otherwise the scratch module's
        const wchar_t* resource;
        const wchar_t* face;
        uint16_t pointSize;
    } rows[] = {
        {"main, Arial", true, L"Sumbright", L"Arial", 0},
        {"main, Tahoma", true, L"Sumbright", L"Tahoma", 0},
        {"main, MS Gothic", true, L"Sumbright", L"MS Gothic", 0},
        {"main, Courier New, 11 points", true, L"Sumbright", L"Courier New", 11},
        {"main, a longer face", true, L"Sumbright", L"Microsoft Sans Serif", 0},
        {"progress, Arial", true, MAKEINTRESOURCEW(IDD_PROGRESS), L"Arial", 0},
        {"progress, 12 points", true, MAKEINTRESOURCEW(IDD_PROGRESS), L"Segoe UI", 12},
        {"extended, Segoe UI", false, L"EXTENDED", L"Segoe UI", 0},
        {"extended, Arial", false, L"EXTENDED", L"Arial", 0},
        {"extended, 9 points", false, L"EXTENDED", L"MS Gothic", 9},
        {"classic, Segoe UI", false, L"CLASSIC", L"Segoe UI", 0},
        {"classic, Arial", false, L"CLASSIC", L"Arial", 0},
        {"classic, MS Gothic, 12 points", false, L"CLASSIC", L"MS Gothic", 12},
        {"empty face, Segoe UI", false, L"EMPTYFACE", L"Segoe UI", 0},
        {"empty face, Arial", false, L"EMPTYFACE", L"Arial", 0},
        {"mixed fields, Segoe UI", false, L"MIXED", L"Segoe UI", 0},
        {"mixed fields, Arial", false, L"MIXED", L"Arial", 0},
        {"mixed fields, Courier New", false, L"MIXED", L"Courier New", 0},
        {"classic mixed fields, Arial", false, L"CLASSICMIXED", L"Arial", 0},
        {"classic mixed fields, Tahoma", false, L"CLASSICMIXED", L"Tahoma", 0},
        {"bytes after the items, Segoe UI", false, L"TRAILING", L"Segoe UI", 0},
        {"bytes after the items, Arial", false, L"TRAILING", L"Arial", 0},
    };
    for (const Row& row : rows) {
        HMODULE module = row.own ? Own() : g_scratch.module;
        Bytes original = ResourceBytes(module, row.resource);
        ASSERT_FALSE(original.empty()) << row.label;
        Copy copy = LoadCopy(module, row.resource, row.pointSize, row.face, FaceBytes(row.face));
        ExpectFaithfulCopy(row.label, original, copy, row.face, row.pointSize);
        free(copy.block);
    }
}

// ---- Whole copies ----

TEST_F(TemplateFontTest, WholeCopyWhenThereIsNothingToReplace)
{
    struct Row {
        const char* label;
        bool own;
        const wchar_t* resource;
        const wchar_t* face;
        uint32_t faceBytes;
        uint16_t pointSize;
    } rows[] = {
        {"no DS_SETFONT", false, L"NOFONT", L"Segoe UI", 18, 0},
        {"no DS_SETFONT, point size asked", false, L"NOFONT", L"Arial", 12, 14},
        {"classic, no DS_SETFONT", false, L"CLASSICNOFONT", L"Segoe UI", 18, 12},
        {"main, null face", true, L"Sumbright", nullptr, 18, 0},
        {"main, null face, point size asked", true, L"Sumbright", nullptr, 18, 12},
        {"main, face of 0 bytes", true, L"Sumbright", L"Segoe UI", 0, 0},
        {"progress, face of 0 bytes", true, MAKEINTRESOURCEW(IDD_PROGRESS), L"Segoe UI", 0, 12},
        {"classic, null face", false, L"CLASSIC", nullptr, 0, 0},
        // Malformed: the fields run past the resource, which is then left as it is.
        {"header cut short", false, L"CUTHEADER", L"Segoe UI", 18, 0},
        {"title cut short", false, L"CUTTITLE", L"Segoe UI", 18, 0},
        {"font block cut short", false, L"CUTFONT", L"Segoe UI", 18, 0},
        // Two faces whose lengths differ by 2 modulo 4, so that whatever typeface length a
        // read past the end found, one of them would take the plain three-piece copy.
        {"typeface without its terminator, Segoe UI", false, L"CUTFACE", L"Segoe UI", 18, 0},
        {"typeface without its terminator, Arial", false, L"CUTFACE", L"Arial", 12, 0},
        {"item cut short, items to move", false, L"CUTITEM", L"Arial", 12, 0},
        {"more items counted than present, items to move", false, L"COUNTTOOBIG", L"Arial", 12, 0},
        {"creation data cut short, items to move", false, L"CUTDATA", L"Arial", 12, 0},
    };
    for (const Row& row : rows) {
        HMODULE module = row.own ? Own() : g_scratch.module;
        Bytes original = ResourceBytes(module, row.resource);
        ASSERT_FALSE(original.empty()) << row.label;
        Copy copy = LoadCopy(module, row.resource, row.pointSize, row.face, row.faceBytes);
        ASSERT_NE(copy.block, nullptr) << row.label;
        EXPECT_EQ(copy.templateSize, original.size()) << row.label;
        EXPECT_EQ(copy.bytes, original) << row.label;
        free(copy.block);
    }
}

// Truncated items are read only when items have to move; a length change by a multiple
// of 4 copies them without looking.
TEST_F(TemplateFontTest, ItemsAreNotReadWhenNothingMoves)
{
    Bytes original = ResourceBytes(g_scratch.module, L"CUTITEM");
    Copy copy = LoadCopy(g_scratch.module, L"CUTITEM", 0, L"Segoe UI", 18);
    ASSERT_NE(copy.block, nullptr);
    EXPECT_EQ(copy.templateSize, original.size() - Read(original).faceBytes + 18);
    free(copy.block);
}

TEST_F(TemplateFontTest, MissingTemplateGivesNull)
{
    struct Row {
        const char* label;
        bool own;
        const wchar_t* resource;
    } rows[] = {
        {"name in the program", true, L"NoSuchTemplate"},
        {"id in the program", true, MAKEINTRESOURCEW(9999)},
        {"accelerator id, not a dialog", true, MAKEINTRESOURCEW(IDR_ACCEL)},
        {"name in the scratch module", false, L"NOSUCHTEMPLATE"},
    };
    for (const Row& row : rows) {
        TemplateFontOverride font = {0, 0, L"Segoe UI", 18};
        EXPECT_EQ(LoadDialogTemplateWithFont(row.resource, row.own ? Own() : g_scratch.module, &font), nullptr)
            << row.label;
    }
}

// ---- Dialogs built from the copies ----

INT_PTR CALLBACK TrivialDialogProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

LRESULT CALLBACK MainClassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefDlgProcW(window, message, wParam, lParam);
}

// The main template names the program's class; the progress template needs the
// progress bar class.
void PrepareDialogClasses()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = MainClassProc;
    windowClass.cbWndExtra = DLGWINDOWEXTRA;
    windowClass.hInstance = Own();
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = MAIN_WINDOW_CLASS;
    RegisterClassW(&windowClass);
    INITCOMMONCONTROLSEX controls = {sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
}

struct Control {
    int id;
    std::wstring text;
    RECT rect;  // left, top, width, height in the dialog's client pixels
};

std::vector<Control> Controls(HWND dialog)
{
    std::vector<Control> controls;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        Control control = {};
        control.id = GetDlgCtrlID(child);
        wchar_t text[256] = {};
        GetWindowTextW(child, text, 256);
        control.text = text;
        RECT rect;
        GetWindowRect(child, &rect);
        MapWindowPoints(HWND_DESKTOP, dialog, reinterpret_cast<POINT*>(&rect), 2);
        control.rect = {rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
        controls.push_back(control);
    }
    return controls;
}

TEST_F(TemplateFontTest, DialogsFromMovedItemsShowEveryControl)
{
    PrepareDialogClasses();
    struct Row {
        const char* label;
        bool own;
        const wchar_t* resource;
        const wchar_t* face;
        uint16_t pointSize;
    } rows[] = {
        {"main, Arial", true, L"Sumbright", L"Arial", 0},
        {"main, MS Gothic", true, L"Sumbright", L"MS Gothic", 0},
        {"main, Courier New", true, L"Sumbright", L"Courier New", 0},
        {"main, Arial, 14 points", true, L"Sumbright", L"Arial", 14},
        {"main, Segoe UI", true, L"Sumbright", L"Segoe UI", 0},
        {"progress, Arial", true, MAKEINTRESOURCEW(IDD_PROGRESS), L"Arial", 0},
        {"progress, Segoe UI", true, MAKEINTRESOURCEW(IDD_PROGRESS), L"Segoe UI", 0},
        {"classic, Arial", false, L"CLASSIC", L"Arial", 0},
        {"classic, MS Gothic", false, L"CLASSIC", L"MS Gothic", 0},
        {"classic, Segoe UI, 11 points", false, L"CLASSIC", L"Segoe UI", 11},
        {"extended with creation data, Arial", false, L"WITHDATA", L"Arial", 0},
        {"extended with creation data, Tahoma", false, L"WITHDATA", L"Tahoma", 0},
    };
    HDC screen = GetDC(nullptr);
    int pixelsPerInch = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);

    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        HMODULE module = row.own ? Own() : g_scratch.module;
        Bytes original = ResourceBytes(module, row.resource);
        ReadTemplate items = Read(original);
        ASSERT_TRUE(items.ok);

        HWND plain = CreateDialogIndirectParamW(Own(), reinterpret_cast<const DLGTEMPLATE*>(original.data()),
                                                nullptr, TrivialDialogProc, 0);
        ASSERT_NE(plain, nullptr) << "the original template makes no dialog";
        std::vector<Control> plainControls = Controls(plain);
        DestroyWindow(plain);

        Copy copy = LoadCopy(module, row.resource, row.pointSize, row.face, FaceBytes(row.face));
        ASSERT_NE(copy.block, nullptr);
        HWND dialog = CreateDialogIndirectParamW(Own(), copy.block, nullptr, TrivialDialogProc, 0);
        free(copy.block);
        ASSERT_NE(dialog, nullptr) << "the copy makes no dialog";

        LOGFONTW font = {};
        HFONT dialogFont = reinterpret_cast<HFONT>(SendMessageW(dialog, WM_GETFONT, 0, 0));
        ASSERT_NE(dialogFont, nullptr);
        GetObjectW(dialogFont, sizeof font, &font);
        EXPECT_EQ(Utf8(font.lfFaceName), Utf8(row.face));
        uint16_t pointSize = row.pointSize ? row.pointSize : items.pointSize;
        EXPECT_EQ(font.lfHeight, -MulDiv(pointSize, pixelsPerInch, 72));

        std::vector<Control> controls = Controls(dialog);
        ASSERT_EQ(controls.size(), items.items.size());
        ASSERT_EQ(plainControls.size(), items.items.size());
        for (size_t i = 0; i < controls.size(); ++i) {
            const ReadItem& item = items.items[i];
            EXPECT_EQ(controls[i].id, item.id) << "control " << i;
            EXPECT_EQ(controls[i].id, plainControls[i].id) << "control " << i;
            if (item.textTitle) {
                EXPECT_EQ(Utf8(controls[i].text), Utf8(item.title)) << "control " << i;
            }
            EXPECT_EQ(Utf8(controls[i].text), Utf8(plainControls[i].text)) << "control " << i;
            // Cast as the dialog manager casts: origin and extent each from dialog units.
            RECT expected = {item.x, item.y, item.cx, item.cy};
            MapDialogRect(dialog, &expected);
            EXPECT_EQ(controls[i].rect.left, expected.left) << "control " << i;
            EXPECT_EQ(controls[i].rect.top, expected.top) << "control " << i;
            EXPECT_EQ(controls[i].rect.right, expected.right) << "control " << i << " width";
            EXPECT_EQ(controls[i].rect.bottom, expected.bottom) << "control " << i << " height";
        }
        DestroyWindow(dialog);
    }
}

}  // namespace
