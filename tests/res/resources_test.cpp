// The compiled resources, read back from this test program's own module (it links the
// same resource object as the program): every field of both dialog templates, the
// accelerators, the version block, the icon images and the manifest, and the language of
// each. A few checks then let the platform itself build the dialogs from the templates.
#include "app/main_window_class.h"
#include "res/resource_ids.h"
#include "tests/support/window_text.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <cstdint>
#include <cstring>
#include <cwctype>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr WORD LANG_JA_JP = MAKELANGID(LANG_JAPANESE, SUBLANG_DEFAULT);  // 1041
constexpr WORD LANG_EN_US = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);  // 1033
constexpr WORD CLASS_BUTTON = 0x0080;
constexpr WORD CLASS_EDIT = 0x0081;
constexpr WORD CLASS_STATIC = 0x0082;

HMODULE Self()
{
    return GetModuleHandleW(nullptr);
}

// The bytes of one resource in one language; empty when there is none.
std::vector<uint8_t> ResourceBytes(LPCWSTR type, LPCWSTR name, WORD language)
{
    HRSRC found = FindResourceExW(Self(), type, name, language);
    if (!found)
        return {};
    HGLOBAL loaded = LoadResource(Self(), found);
    const auto* data = static_cast<const uint8_t*>(LockResource(loaded));
    if (!data)
        return {};
    return std::vector<uint8_t>(data, data + SizeofResource(Self(), found));
}

BOOL CALLBACK CollectLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD language, LONG_PTR list)
{
    reinterpret_cast<std::vector<WORD>*>(list)->push_back(language);
    return TRUE;
}

std::vector<WORD> ResourceLanguages(LPCWSTR type, LPCWSTR name)
{
    std::vector<WORD> languages;
    EnumResourceLanguagesW(Self(), type, name, CollectLanguage,
                           reinterpret_cast<LONG_PTR>(&languages));
    return languages;
}

// --- Reading dialog templates -----------------------------------------------------

// A template field that is either an ordinal (0xFFFF, value) or a UTF-16 string.
struct NameOrOrdinal {
    bool isOrdinal = false;
    WORD ordinal = 0;
    std::wstring name;
};

struct TemplateItem {
    size_t offset = 0;
    DWORD helpId = 0, exStyle = 0, style = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    int32_t id = 0;
    NameOrOrdinal windowClass, text;
    WORD extraBytes = 0;
};

struct DialogTemplate {
    WORD version = 0, signature = 0;
    DWORD helpId = 0, exStyle = 0, style = 0;
    WORD itemCount = 0;
    short x = 0, y = 0, cx = 0, cy = 0;
    NameOrOrdinal menu, windowClass, title;
    WORD pointSize = 0, weight = 0;
    BYTE italic = 0, charset = 0;
    std::wstring typeface;
    std::vector<TemplateItem> items;
    size_t endOffset = 0;  // just past the last item's creation data
};

// A read position in a resource's bytes; every Take is bounds-checked, so a truncated
// template fails instead of being read past its end.
struct ByteCursor {
    const std::vector<uint8_t>* bytes;
    size_t at;
};

template <typename T>
bool Take(ByteCursor* cursor, T* value)
{
    if (cursor->at + sizeof(T) > cursor->bytes->size())
        return false;
    std::memcpy(value, cursor->bytes->data() + cursor->at, sizeof(T));
    cursor->at += sizeof(T);
    return true;
}

bool TakeString(ByteCursor* cursor, std::wstring* text)
{
    text->clear();
    for (;;) {
        wchar_t c;
        if (!Take(cursor, &c))
            return false;
        if (c == 0)
            return true;
        text->push_back(c);
    }
}

bool TakeNameOrOrdinal(ByteCursor* cursor, NameOrOrdinal* field)
{
    WORD first;
    if (!Take(cursor, &first))
        return false;
    if (first == 0xFFFF) {
        field->isOrdinal = true;
        return Take(cursor, &field->ordinal);
    }
    cursor->at -= sizeof(first);
    return TakeString(cursor, &field->name);
}

// Walks a DLGTEMPLATEEX and its DLGITEMTEMPLATEEX items, each at a 4-byte boundary;
// on failure `error` says which part was cut short.
bool WalkTemplate(const std::vector<uint8_t>& bytes, DialogTemplate* t, std::string* error)
{
    ByteCursor c = {&bytes, 0};
    if (!Take(&c, &t->version) || !Take(&c, &t->signature)) {
        *error = "no header";
        return false;
    }
    if (t->version != 1 || t->signature != 0xFFFF) {
        *error = "not in the extended form";
        return false;
    }
    if (!Take(&c, &t->helpId) || !Take(&c, &t->exStyle) || !Take(&c, &t->style) ||
        !Take(&c, &t->itemCount) || !Take(&c, &t->x) || !Take(&c, &t->y) || !Take(&c, &t->cx) ||
        !Take(&c, &t->cy)) {
        *error = "header cut short";
        return false;
    }
    if (!TakeNameOrOrdinal(&c, &t->menu) || !TakeNameOrOrdinal(&c, &t->windowClass) ||
        !TakeNameOrOrdinal(&c, &t->title)) {
        *error = "menu, class or title cut short";
        return false;
    }
    if ((t->style & DS_SETFONT) &&
        (!Take(&c, &t->pointSize) || !Take(&c, &t->weight) || !Take(&c, &t->italic) ||
         !Take(&c, &t->charset) || !TakeString(&c, &t->typeface))) {
        *error = "font block cut short";
        return false;
    }
    for (WORD n = 0; n < t->itemCount; ++n) {
        c.at = (c.at + 3) & ~size_t(3);
        TemplateItem item;
        item.offset = c.at;
        if (!Take(&c, &item.helpId) || !Take(&c, &item.exStyle) || !Take(&c, &item.style) ||
            !Take(&c, &item.x) || !Take(&c, &item.y) || !Take(&c, &item.cx) ||
            !Take(&c, &item.cy) || !Take(&c, &item.id) ||
            !TakeNameOrOrdinal(&c, &item.windowClass) || !TakeNameOrOrdinal(&c, &item.text) ||
            !Take(&c, &item.extraBytes) || c.at + item.extraBytes > bytes.size()) {
            *error = "item " + std::to_string(n + 1) + " cut short";
            return false;
        }
        c.at += item.extraBytes;
        t->items.push_back(item);
    }
    t->endOffset = c.at;
    return true;
}

DialogTemplate ReadTemplate(const std::vector<uint8_t>& bytes)
{
    DialogTemplate t;
    std::string error;
    if (!WalkTemplate(bytes, &t, &error)) {
        ADD_FAILURE() << "template unreadable: " << error;
        return {};
    }
    return t;
}

// One row of a template's control table. A null className means the class is the
// ordinal classOrdinal.
struct ControlRow {
    int32_t id;
    WORD classOrdinal;
    const wchar_t* className;
    const wchar_t* text;
    short x, y, cx, cy;
    DWORD style;
};

void ExpectControls(const DialogTemplate& t, const ControlRow* rows, size_t count)
{
    ASSERT_EQ(t.items.size(), count);
    for (size_t n = 0; n < count; ++n) {
        const ControlRow& row = rows[n];
        const TemplateItem& item = t.items[n];
        SCOPED_TRACE(testing::Message() << "control " << n + 1 << " (id " << row.id << " \""
                                        << row.text << "\")");
        EXPECT_EQ(item.offset % 4, 0u) << "item not on a 4-byte boundary";
        EXPECT_EQ(item.helpId, 0u);
        EXPECT_EQ(item.exStyle, 0u);
        EXPECT_EQ(item.style, row.style)
            << std::hex << "style 0x" << item.style << ", expected 0x" << row.style;
        EXPECT_EQ(item.x, row.x);
        EXPECT_EQ(item.y, row.y);
        EXPECT_EQ(item.cx, row.cx);
        EXPECT_EQ(item.cy, row.cy);
        EXPECT_EQ(item.id, row.id);
        if (row.className) {
            EXPECT_FALSE(item.windowClass.isOrdinal) << "class stored as an ordinal";
            EXPECT_EQ(Utf8(item.windowClass.name), Utf8(row.className));
        } else {
            EXPECT_TRUE(item.windowClass.isOrdinal)
                << "class stored as the name \"" << Utf8(item.windowClass.name) << "\"";
            EXPECT_EQ(item.windowClass.ordinal, row.classOrdinal);
        }
        EXPECT_FALSE(item.text.isOrdinal) << "text stored as an ordinal";
        EXPECT_EQ(Utf8(item.text.name), Utf8(row.text));
        EXPECT_EQ(item.extraBytes, 0u) << "creation data present";
    }
}

// The main window: 26 controls, in Tab order. Styles as plain values, so that a flag
// spelt wrongly in the .rc cannot be spelt the same way here.
const ControlRow MAIN_CONTROLS[] = {
    {IDC_OPEN, CLASS_BUTTON, nullptr, L"開く(&O)...", 236, 3, 50, 14, 0x50010001},
    {IDC_STOP, CLASS_BUTTON, nullptr, L"Stop", 9, 39, 50, 14, 0x48010000},
    {IDC_SPARE_EDIT, CLASS_EDIT, nullptr, L"", 65, 39, 91, 14, 0x40810080},
    {IDC_PATH, CLASS_STATIC, nullptr, L"", 4, 18, 283, 24, 0x50021000},
    {-1, CLASS_BUTTON, nullptr, L"ハッシュ値", 4, 50, 284, 208, 0x50000007},
    {IDC_MD5_VALUE, CLASS_EDIT, nullptr, L"", 14, 74, 266, 14, 0x50810880},
    {-1, CLASS_BUTTON, nullptr, L"MD5", 10, 62, 275, 62, 0x50000007},
    {IDC_MD5_EXPECTED, CLASS_EDIT, nullptr, L"", 14, 90, 266, 14, 0x50810080},
    {IDC_MD5_COMPARE, CLASS_BUTTON, nullptr, L"比較(&1)", 14, 106, 50, 14, 0x50010000},
    {IDC_MD5_VERDICT, CLASS_STATIC, nullptr, L"", 70, 109, 138, 8, 0x50020000},
    {IDC_SHA1_VALUE, CLASS_EDIT, nullptr, L"", 14, 140, 266, 14, 0x50810880},
    {-1, CLASS_BUTTON, nullptr, L"SHA-1", 10, 128, 275, 62, 0x50000007},
    {IDC_SHA1_EXPECTED, CLASS_EDIT, nullptr, L"", 14, 156, 266, 14, 0x50810080},
    {IDC_SHA1_COMPARE, CLASS_BUTTON, nullptr, L"比較(&2)", 14, 172, 50, 14, 0x50010000},
    {IDC_SHA1_VERDICT, CLASS_STATIC, nullptr, L"", 70, 175, 138, 8, 0x50020000},
    {-1, CLASS_STATIC, nullptr, L"ファイル", 4, 4, 156, 9, 0x50020000},
    {IDC_STATUS, CLASS_STATIC, nullptr, L"", 91, 6, 141, 8, 0x50020002},
    {IDC_VERSION, CLASS_STATIC, nullptr, L"", 256, 44, 30, 8, 0x50020002},
    {IDC_SHA256_VALUE, CLASS_EDIT, nullptr, L"", 14, 206, 266, 14, 0x50810880},
    {-1, CLASS_BUTTON, nullptr, L"SHA256", 10, 194, 275, 62, 0x50000007},
    {IDC_SHA256_EXPECTED, CLASS_EDIT, nullptr, L"", 14, 222, 266, 14, 0x50810080},
    {IDC_SHA256_COMPARE, CLASS_BUTTON, nullptr, L"比較(&3)", 14, 238, 50, 14, 0x50010000},
    {IDC_SHA256_VERDICT, CLASS_STATIC, nullptr, L"", 70, 241, 138, 8, 0x50020000},
    {IDC_MD5_RECALL, CLASS_BUTTON, nullptr, L"↑前回の値を設定", 214, 106, 66, 14, 0x58010000},
    {IDC_SHA1_RECALL, CLASS_BUTTON, nullptr, L"↑前回の値を設定", 214, 172, 66, 14, 0x58010000},
    {IDC_SHA256_RECALL, CLASS_BUTTON, nullptr, L"↑前回の値を設定", 214, 238, 66, 14, 0x58010000},
};

const ControlRow PROGRESS_CONTROLS[] = {
    {IDCANCEL, CLASS_BUTTON, nullptr, L"キャンセル", 83, 41, 64, 16, 0x50010000},
    {IDC_PROGRESS_BAR, 0, L"msctls_progress32", L"", 7, 22, 216, 14, 0x50800000},
    {IDC_PROGRESS_TEXT, CLASS_STATIC, nullptr, L"", 7, 10, 216, 8, 0x50020001},
};

std::vector<uint8_t> MainTemplateBytes()
{
    // The program asks for the template as "Sumbright"; names match regardless of case.
    return ResourceBytes(RT_DIALOG, L"Sumbright", LANG_JA_JP);
}

std::vector<uint8_t> ProgressTemplateBytes()
{
    return ResourceBytes(RT_DIALOG, MAKEINTRESOURCEW(IDD_PROGRESS), LANG_JA_JP);
}

// The header and font block of both templates, read field by field.
TEST(DialogTemplates, HeaderAndFont)
{
    struct Row {
        const char* name;
        std::vector<uint8_t> bytes;
        size_t size;
        DWORD style;
        WORD itemCount;
        short x, y, cx, cy;
        const wchar_t* windowClass;  // empty: the standard dialog class
        const char* title;
        WORD pointSize, weight;
        BYTE charset;
        const char* typeface;
    };
    const Row rows[] = {
        {"main", MainTemplateBytes(), 1100, 0x00CA0840, 26, 0, 0, 291, 260, MAIN_WINDOW_CLASS, "Sumbright", 9, 0, 0,
         "MS UI Gothic"},
        {"progress", ProgressTemplateBytes(), 212, 0x80C80048, 3, 30, 60, 230, 64, L"", "進行状況", 8, 400,
         DEFAULT_CHARSET, "MS Shell Dlg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_EQ(row.bytes.size(), row.size);
        DialogTemplate t = ReadTemplate(row.bytes);
        EXPECT_EQ(t.helpId, 0u);
        EXPECT_EQ(t.exStyle, 0u);
        EXPECT_EQ(t.style, row.style) << std::hex << "style 0x" << t.style;
        EXPECT_EQ(t.itemCount, row.itemCount);
        EXPECT_EQ(t.x, row.x);
        EXPECT_EQ(t.y, row.y);
        EXPECT_EQ(t.cx, row.cx);
        EXPECT_EQ(t.cy, row.cy);
        EXPECT_FALSE(t.menu.isOrdinal);
        EXPECT_EQ(t.menu.name, L"") << "no menu";
        EXPECT_FALSE(t.windowClass.isOrdinal);
        EXPECT_EQ(t.windowClass.name, row.windowClass);
        EXPECT_EQ(Utf8(t.title.name), row.title);
        EXPECT_EQ(t.pointSize, row.pointSize);
        EXPECT_EQ(t.weight, row.weight);
        EXPECT_EQ(t.italic, 0);
        EXPECT_EQ(t.charset, row.charset);
        EXPECT_EQ(Utf8(t.typeface), row.typeface);
        EXPECT_EQ(t.endOffset, row.bytes.size()) << "bytes after the last control";
    }
}

TEST(MainTemplate, ControlsInTabOrder)
{
    DialogTemplate t = ReadTemplate(MainTemplateBytes());
    ExpectControls(t, MAIN_CONTROLS, std::size(MAIN_CONTROLS));
}

TEST(ProgressTemplate, Controls)
{
    DialogTemplate t = ReadTemplate(ProgressTemplateBytes());
    ExpectControls(t, PROGRESS_CONTROLS, std::size(PROGRESS_CONTROLS));
}

// --- Languages --------------------------------------------------------------------

TEST(Resources, EachInItsOneLanguage)
{
    struct Row {
        const char* label;
        LPCWSTR type;
        LPCWSTR name;
        WORD language;
    };
    const Row rows[] = {
        {"main dialog SUMBRIGHT", RT_DIALOG, L"SUMBRIGHT", LANG_JA_JP},
        {"progress dialog 105", RT_DIALOG, MAKEINTRESOURCEW(IDD_PROGRESS), LANG_JA_JP},
        {"accelerators 104", RT_ACCELERATOR, MAKEINTRESOURCEW(IDR_ACCEL), LANG_JA_JP},
        {"icon group 128", RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_APP), LANG_JA_JP},
        {"version 1", RT_VERSION, MAKEINTRESOURCEW(1), LANG_JA_JP},
        {"manifest 1", RT_MANIFEST, MAKEINTRESOURCEW(1), LANG_EN_US},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(ResourceLanguages(row.type, row.name), std::vector<WORD>{row.language})
            << row.label;
    }
}

// --- Accelerators -----------------------------------------------------------------

// ACCELTABLEENTRY as stored in the resource: 8 bytes, unlike the 6-byte ACCEL.
struct AccelTableEntry {
    WORD fFlags, wAnsi, wId, padding;
};
static_assert(sizeof(AccelTableEntry) == 8);

constexpr WORD FLAGS_END_OF_TABLE = 0x80;

TEST(Accelerators, SevenVirtualKeyEntries)
{
    struct Row {
        const char* keys;
        WORD flags, key, command;
    };
    constexpr WORD CTRL = FVIRTKEY | FNOINVERT | FCONTROL;
    constexpr WORD CTRL_SHIFT = CTRL | FSHIFT;
    const Row rows[] = {
        {"Ctrl+O", CTRL, 0x4F, IDC_OPEN},
        {"Ctrl+1", CTRL, 0x31, IDC_MD5_COMPARE},
        {"Ctrl+2", CTRL, 0x32, IDC_SHA1_COMPARE},
        {"Ctrl+3", CTRL, 0x33, IDC_SHA256_COMPARE},
        {"Ctrl+Shift+1", CTRL_SHIFT, 0x31, IDC_MD5_RECALL},
        {"Ctrl+Shift+2", CTRL_SHIFT, 0x32, IDC_SHA1_RECALL},
        {"Ctrl+Shift+3", CTRL_SHIFT, 0x33, IDC_SHA256_RECALL},
    };
    std::vector<uint8_t> bytes =
        ResourceBytes(RT_ACCELERATOR, MAKEINTRESOURCEW(IDR_ACCEL), LANG_JA_JP);
    ASSERT_EQ(bytes.size(), std::size(rows) * sizeof(AccelTableEntry));
    for (size_t n = 0; n < std::size(rows); ++n) {
        AccelTableEntry entry;
        std::memcpy(&entry, bytes.data() + n * sizeof entry, sizeof entry);
        const Row& row = rows[n];
        bool last = n + 1 == std::size(rows);
        SCOPED_TRACE(testing::Message() << "entry " << n + 1 << " (" << row.keys << ")");
        EXPECT_EQ(entry.fFlags, row.flags | (last ? FLAGS_END_OF_TABLE : 0));
        EXPECT_EQ(entry.wAnsi, row.key);
        EXPECT_EQ(entry.wId, row.command);
        EXPECT_EQ(entry.padding, 0);
    }

    // The program loads the table by its id; the platform must take all seven keys.
    HACCEL table = LoadAcceleratorsW(Self(), MAKEINTRESOURCEW(IDR_ACCEL));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(CopyAcceleratorTableW(table, nullptr, 0), int(std::size(rows)));
    DestroyAcceleratorTable(table);
}

// --- Version block ----------------------------------------------------------------

std::vector<uint8_t> VersionBytes()
{
    return ResourceBytes(RT_VERSION, MAKEINTRESOURCEW(VS_VERSION_INFO), LANG_JA_JP);
}

TEST(Version, FixedInfo)
{
    std::vector<uint8_t> bytes = VersionBytes();
    // The version label reads the fixed block at this offset, without VerQueryValueW.
    constexpr size_t FIXED_INFO_OFFSET = 40;
    ASSERT_GE(bytes.size(), FIXED_INFO_OFFSET + sizeof(VS_FIXEDFILEINFO));
    VS_FIXEDFILEINFO fixed;
    std::memcpy(&fixed, bytes.data() + FIXED_INFO_OFFSET, sizeof fixed);
    EXPECT_EQ(fixed.dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed.dwFileVersionMS, 0x00010001u);
    EXPECT_EQ(fixed.dwFileVersionLS, 0x00010005u);
    EXPECT_EQ(fixed.dwProductVersionMS, 0x00010001u);
    EXPECT_EQ(fixed.dwProductVersionLS, 0x00010005u);
    EXPECT_EQ(fixed.dwFileFlagsMask, 0x3Fu);
    EXPECT_EQ(fixed.dwFileFlags, 0u);
    EXPECT_EQ(fixed.dwFileOS, DWORD(VOS_NT_WINDOWS32));
    EXPECT_EQ(fixed.dwFileType, DWORD(VFT_APP));
    EXPECT_EQ(fixed.dwFileSubtype, 0u);

    // The platform's own parser must find the same block at the root.
    VS_FIXEDFILEINFO* root = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(bytes.data(), L"\\", reinterpret_cast<void**>(&root), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(reinterpret_cast<uint8_t*>(root) - bytes.data(), ptrdiff_t(FIXED_INFO_OFFSET));
}

TEST(Version, StringsAndTranslation)
{
    struct Row {
        const wchar_t* key;
        const char* value;
    };
    const Row rows[] = {
        {L"CompanyName", "Sumbright Project"},
        {L"FileDescription", "ファイルのハッシュ値の計算と照合"},
        {L"FileVersion", "1,1,1,5"},
        {L"InternalName", "VESPRIN"},
        {L"LegalCopyright", "Copyright (C) 2026 Sumbright Project"},
        {L"OriginalFilename", "sumbright.exe"},
        {L"ProductName", "Sumbright"},
        {L"ProductVersion", "1,1,1,5"},
    };
    // VerQueryValueW wants writable memory of its own, not the mapped resource.
    std::vector<uint8_t> bytes = VersionBytes();
    ASSERT_FALSE(bytes.empty());
    for (const Row& row : rows) {
        std::wstring path = std::wstring(L"\\StringFileInfo\\041104b0\\") + row.key;
        wchar_t* value = nullptr;
        UINT chars = 0;
        ASSERT_TRUE(VerQueryValueW(bytes.data(), path.c_str(), reinterpret_cast<void**>(&value),
                                   &chars))
            << Utf8(row.key) << " missing";
        EXPECT_EQ(Utf8(value), row.value) << Utf8(row.key);
    }

    WORD* translation = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(bytes.data(), L"\\VarFileInfo\\Translation",
                               reinterpret_cast<void**>(&translation), &length));
    ASSERT_EQ(length, 4u) << "exactly one language and code page pair";
    EXPECT_EQ(translation[0], 0x0411);
    EXPECT_EQ(translation[1], 0x04B0);
}

// --- Icon -------------------------------------------------------------------------

#pragma pack(push, 2)
struct GroupIconDirectory {
    WORD reserved, type, count;
};
struct GroupIconEntry {
    BYTE width, height, colorCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInRes;
    WORD id;
};
#pragma pack(pop)
static_assert(sizeof(GroupIconDirectory) == 6 && sizeof(GroupIconEntry) == 14);

// Bytes of one row of a bottom-up DIB, padded to 4 bytes.
size_t RowBytes(int width, int bits)
{
    return size_t((width * bits + 31) / 32 * 4);
}

TEST(Icon, FourImagesInTheGroup)
{
    struct Row {
        BYTE size, colours;
        WORD bits;
    };
    const Row rows[] = {{32, 16, 4}, {16, 16, 4}, {48, 0, 24}, {16, 0, 24}};

    std::vector<uint8_t> group = ResourceBytes(RT_GROUP_ICON, MAKEINTRESOURCEW(IDI_APP), LANG_JA_JP);
    ASSERT_EQ(group.size(), sizeof(GroupIconDirectory) + std::size(rows) * sizeof(GroupIconEntry));
    GroupIconDirectory directory;
    std::memcpy(&directory, group.data(), sizeof directory);
    EXPECT_EQ(directory.reserved, 0);
    EXPECT_EQ(directory.type, 1) << "1 = icon";
    ASSERT_EQ(directory.count, std::size(rows));

    for (size_t n = 0; n < std::size(rows); ++n) {
        const Row& row = rows[n];
        SCOPED_TRACE(testing::Message() << "image " << n + 1 << " (" << int(row.size) << "x"
                                        << int(row.size) << ", " << row.bits << " bpp)");
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + sizeof directory + n * sizeof entry, sizeof entry);
        EXPECT_EQ(entry.width, row.size);
        EXPECT_EQ(entry.height, row.size);
        EXPECT_EQ(entry.colorCount, row.colours);
        EXPECT_EQ(entry.reserved, 0);
        EXPECT_EQ(entry.planes, 1);
        EXPECT_EQ(entry.bitCount, row.bits);

        std::vector<uint8_t> image = ResourceBytes(RT_ICON, MAKEINTRESOURCEW(entry.id), LANG_JA_JP);
        ASSERT_EQ(image.size(), entry.bytesInRes) << "RT_ICON " << entry.id;
        ASSERT_GE(image.size(), sizeof(BITMAPINFOHEADER));
        BITMAPINFOHEADER header;
        std::memcpy(&header, image.data(), sizeof header);
        EXPECT_EQ(header.biSize, sizeof(BITMAPINFOHEADER));
        EXPECT_EQ(header.biWidth, row.size);
        EXPECT_EQ(header.biHeight, 2 * row.size) << "colour bits and mask together";
        EXPECT_EQ(header.biPlanes, 1);
        EXPECT_EQ(header.biBitCount, row.bits);
        EXPECT_EQ(header.biCompression, DWORD(BI_RGB));
        size_t palette = row.bits == 4 ? 16 * sizeof(RGBQUAD) : 0;
        size_t colour = RowBytes(row.size, row.bits) * row.size;
        size_t mask = RowBytes(row.size, 1) * row.size;
        EXPECT_EQ(image.size(), sizeof header + palette + colour + mask);

        // And the platform makes an icon of it at its own size.
        HICON icon = CreateIconFromResourceEx(image.data(), DWORD(image.size()), TRUE, 0x00030000,
                                              row.size, row.size, LR_DEFAULTCOLOR);
        EXPECT_NE(icon, nullptr);
        if (icon)
            DestroyIcon(icon);
    }
}

// --- Manifest ---------------------------------------------------------------------

// The attribute of the first element `element` at or after `from`; nullopt if absent.
std::optional<std::string> AttributeOf(const std::string& xml, size_t from,
                                       const std::string& element, const std::string& attribute)
{
    size_t start = xml.find("<" + element, from);
    if (start == std::string::npos)
        return std::nullopt;
    size_t end = xml.find('>', start);
    std::string tag = xml.substr(start, end - start);
    size_t at = tag.find(" " + attribute + "=\"");
    if (at == std::string::npos) {
        at = tag.find("\n" + attribute + "=\"");  // attribute first on its own line
        if (at == std::string::npos)
            return std::nullopt;
    }
    at += attribute.size() + 3;
    return tag.substr(at, tag.find('"', at) - at);
}

// Collapses every run of white space to one blank, so attributes may be laid out freely.
std::string Collapsed(const std::string& text)
{
    std::string out;
    for (char c : text) {
        bool blank = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        if (!blank)
            out.push_back(c);
        else if (out.empty() || out.back() != ' ')
            out.push_back(' ');
    }
    return out;
}

TEST(Manifest, IdentityDependencyTrustAndDpi)
{
    std::vector<uint8_t> bytes = ResourceBytes(RT_MANIFEST, MAKEINTRESOURCEW(1), LANG_EN_US);
    ASSERT_FALSE(bytes.empty());
    std::string xml = Collapsed(std::string(bytes.begin(), bytes.end()));
    size_t dependency = xml.find("<dependentAssembly>");
    ASSERT_NE(dependency, std::string::npos) << "no dependency";
    ASSERT_LT(xml.find("<assemblyIdentity"), dependency) << "own identity must come first";

    struct Row {
        const char* label;
        size_t from;
        const char* element;
        const char* attribute;
        const char* value;
    };
    const Row rows[] = {
        {"own identity", 0, "assemblyIdentity", "type", "win32"},
        {"own identity", 0, "assemblyIdentity", "name", "app"},
        {"own identity", 0, "assemblyIdentity", "version", "1.0.0.0"},
        {"own identity", 0, "assemblyIdentity", "processorArchitecture", "x86"},
        {"dependency", dependency, "assemblyIdentity", "type", "win32"},
        {"dependency", dependency, "assemblyIdentity", "name", "Microsoft.Windows.Common-Controls"},
        {"dependency", dependency, "assemblyIdentity", "version", "6.0.0.0"},
        {"dependency", dependency, "assemblyIdentity", "processorArchitecture", "*"},
        {"dependency", dependency, "assemblyIdentity", "language", "*"},
        {"dependency", dependency, "assemblyIdentity", "publicKeyToken", "6595b64144ccf1df"},
        {"trust", 0, "requestedExecutionLevel", "level", "asInvoker"},
        {"trust", 0, "requestedExecutionLevel", "uiAccess", "false"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AttributeOf(xml, row.from, row.element, row.attribute), row.value)
            << row.label << ": " << row.element << " " << row.attribute;
    }

    size_t dpi = xml.find("<dpiAware");
    ASSERT_NE(dpi, std::string::npos) << "no dpiAware setting";
    size_t content = xml.find('>', dpi) + 1;
    EXPECT_EQ(xml.substr(content, xml.find('<', content) - content), "true");
    EXPECT_LT(xml.find("<windowsSettings"), dpi) << "dpiAware outside windowsSettings";
}

// --- The platform builds the dialogs ----------------------------------------------

// The main template names a window class of its own; this registers a stand-in with the
// dialog manager's extra bytes, which a dialog built on a private class needs.
bool RegisterStandInMainClass()
{
    WNDCLASSW wc = {};
    wc.lpfnWndProc = DefDlgProcW;
    wc.cbWndExtra = DLGWINDOWEXTRA;
    wc.hInstance = Self();
    wc.lpszClassName = MAIN_WINDOW_CLASS;
    return RegisterClassW(&wc) != 0;
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, int(std::size(name)));
    return name;
}

std::wstring TextOf(HWND window)
{
    wchar_t text[128] = {};
    GetWindowTextW(window, text, int(std::size(text)));
    return text;
}

const wchar_t* ClassNameOf(const ControlRow& row)
{
    if (row.className)
        return row.className;
    return row.classOrdinal == CLASS_BUTTON ? L"Button"
           : row.classOrdinal == CLASS_EDIT ? L"Edit"
                                            : L"Static";
}

// The children of a dialog in creation (Tab) order against the table.
void ExpectChildren(HWND dialog, const ControlRow* rows, size_t count)
{
    size_t n = 0;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if (n == count) {
            ADD_FAILURE() << "more children than the " << count << " controls";
            return;
        }
        const ControlRow& row = rows[n];
        SCOPED_TRACE(testing::Message() << "control " << n + 1 << " (id " << row.id << " \""
                                        << row.text << "\")");
        EXPECT_EQ(LOWORD(GetDlgCtrlID(child)), LOWORD(row.id));
        EXPECT_EQ(_wcsicmp(ClassOf(child).c_str(), ClassNameOf(row)), 0)
            << "class " << Utf8(ClassOf(child));
        EXPECT_EQ(TextOf(child), row.text);
        DWORD style = DWORD(GetWindowLongW(child, GWL_STYLE));
        EXPECT_EQ(style & WS_VISIBLE, row.style & WS_VISIBLE);
        EXPECT_EQ(style & WS_DISABLED, row.style & WS_DISABLED);
        ++n;
    }
    EXPECT_EQ(n, count);
}

TEST(PlatformDialogs, MainWindowFromItsTemplate)
{
    ASSERT_TRUE(RegisterStandInMainClass());
    HWND dialog = CreateDialogParamW(Self(), L"Sumbright", nullptr, nullptr, 0);
    EXPECT_NE(dialog, nullptr) << "error " << GetLastError();
    if (dialog) {
        EXPECT_EQ(ClassOf(dialog), MAIN_WINDOW_CLASS);
        EXPECT_EQ(TextOf(dialog), L"Sumbright");
        EXPECT_FALSE(IsWindowVisible(dialog)) << "shown before the program shows it";
        ExpectChildren(dialog, MAIN_CONTROLS, std::size(MAIN_CONTROLS));
        DestroyWindow(dialog);
    }
    UnregisterClassW(MAIN_WINDOW_CLASS, Self());
}

INT_PTR CALLBACK QuietDialogProc(HWND, UINT message, WPARAM, LPARAM)
{
    return message == WM_INITDIALOG;
}

// The bar's class comes only from the manifest's Common Controls 6 dependency: this test
// program, like the program, never initialises the common controls itself.
TEST(PlatformDialogs, ProgressDialogGetsARealProgressBar)
{
    HWND dialog = CreateDialogParamW(Self(), MAKEINTRESOURCEW(IDD_PROGRESS), nullptr,
                                     QuietDialogProc, 0);
    ASSERT_NE(dialog, nullptr) << "error " << GetLastError();
    EXPECT_EQ(Utf8(TextOf(dialog)), "進行状況");
    ExpectChildren(dialog, PROGRESS_CONTROLS, std::size(PROGRESS_CONTROLS));

    HWND bar = GetDlgItem(dialog, IDC_PROGRESS_BAR);
    ASSERT_NE(bar, nullptr);
    SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, 512));
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 512) << "not a progress bar";

    // The side-by-side 6.0 assembly, not the system folder's version 5 library. (Wine's
    // version 6 library still answers 5.81 to DllGetVersion, so the path tells them apart.)
    HMODULE controls = GetModuleHandleW(L"comctl32.dll");
    ASSERT_NE(controls, nullptr) << "common controls not loaded";
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(controls, path, MAX_PATH);
    std::wstring loaded = path;
    for (wchar_t& c : loaded)
        c = towlower(c);
    EXPECT_NE(loaded.find(L"microsoft.windows.common-controls_6595b64144ccf1df_6.0."),
              std::wstring::npos)
        << "the manifest's Common Controls 6 not in use: " << Utf8(path);
    DestroyWindow(dialog);
}

}  // namespace
