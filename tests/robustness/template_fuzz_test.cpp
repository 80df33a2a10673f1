// The template patcher under random templates and random overrides, each checked against
// a reference copy built here from the rules. The templates are the RT_DIALOG resource of
// a module image made in memory, so a new one costs a copy instead of a resource update;
// the resource ends right at an inaccessible page, and so do the typeface the override
// hands over and the copy itself (calloc is wrapped at link time), so reading one byte
// past the resource or the typeface, or writing one past the copy, faults at once.
#include "app/template_font.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/byte_writer.h"
#include "tests/support/guarded_pages.h"
#include "tests/support/reference_digests.h"
#include "tests/support/window_text.h"

using Bytes = std::vector<uint8_t>;


// ---- The copy's block, from the wrapped calloc ----

// While a copy is guarded, calloc hands out a zero-filled block that ends at a guard page
// and records what it was asked for; every other caller gets the C run-time's calloc.
struct CopyWatch {
    GuardedPages* pages = nullptr;
    int calls = 0;
    uint64_t requested = 0;
    void* block = nullptr;
};
CopyWatch* g_copyWatch;

extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void* __wrap_calloc(size_t count, size_t size)
{
    CopyWatch* watch = g_copyWatch;
    if (!watch)
        return __real_calloc(count, size);
    ++watch->calls;
    watch->requested = uint64_t(count) * size;
    if (watch->requested > watch->pages->Capacity())
        return nullptr;
    watch->block = watch->pages->EndAligned(size_t(watch->requested));
    memset(watch->block, 0, size_t(watch->requested));
    return watch->block;
}

namespace {

// ---- A module image in memory with one RT_DIALOG resource ----

// The loader's resource functions find a resource from the image's headers alone: the
// DOS and NT headers, the resource directory (type, name, language) and a data entry
// whose offset is the template's address relative to the image. The template is placed
// so that its last byte is the last one before the guard page.
class TemplateModule {
public:
    static constexpr WORD TEMPLATE_ID = 1;

    TemplateModule() : pages_(HEADER_PAGES + TEMPLATE_PAGES)
    {
        uint8_t* base = pages_.Base();
        auto* dos = reinterpret_cast<IMAGE_DOS_HEADER*>(base);
        dos->e_magic = IMAGE_DOS_SIGNATURE;
        dos->e_lfanew = 0x40;
        auto* nt = reinterpret_cast<IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
        nt->Signature = IMAGE_NT_SIGNATURE;
        nt->FileHeader.Machine = IMAGE_FILE_MACHINE_I386;
        nt->FileHeader.SizeOfOptionalHeader = sizeof(IMAGE_OPTIONAL_HEADER32);
        nt->FileHeader.Characteristics = IMAGE_FILE_EXECUTABLE_IMAGE | IMAGE_FILE_DLL;
        nt->OptionalHeader.Magic = IMAGE_NT_OPTIONAL_HDR32_MAGIC;
        nt->OptionalHeader.SectionAlignment = PAGE;
        nt->OptionalHeader.FileAlignment = PAGE;
        nt->OptionalHeader.SizeOfHeaders = PAGE;
        nt->OptionalHeader.SizeOfImage = DWORD(pages_.Capacity() + PAGE);
        nt->OptionalHeader.NumberOfRvaAndSizes = IMAGE_NUMBEROF_DIRECTORY_ENTRIES;

        // Root (type 5) -> name 1 -> language 0 -> data entry, all in the second page.
        uint8_t* root = base + PAGE;
        auto directory = [&](uint32_t offset, WORD id, uint32_t target, bool toDirectory) {
            auto* header = reinterpret_cast<IMAGE_RESOURCE_DIRECTORY*>(root + offset);
            header->NumberOfIdEntries = 1;
            auto* entry = reinterpret_cast<IMAGE_RESOURCE_DIRECTORY_ENTRY*>(header + 1);
            entry->Name = id;
            entry->OffsetToData = target | (toDirectory ? IMAGE_RESOURCE_DATA_IS_DIRECTORY : 0);
        };
        constexpr uint32_t NAMES = 0x20, LANGUAGES = 0x40, DATA = 0x60;
        directory(0, WORD(uintptr_t(RT_DIALOG)), NAMES, true);
        directory(NAMES, TEMPLATE_ID, LANGUAGES, true);
        directory(LANGUAGES, 0, DATA, false);
        data_ = reinterpret_cast<IMAGE_RESOURCE_DATA_ENTRY*>(root + DATA);
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_RESOURCE] = {PAGE, DATA + sizeof(*data_)};
    }

    HMODULE Module() const { return reinterpret_cast<HMODULE>(pages_.Base()); }
    size_t Room() const { return size_t(TEMPLATE_PAGES) * PAGE; }

    // Makes `bytes` the resource; returns where they lie.
    const uint8_t* Place(const Bytes& bytes)
    {
        uint8_t* at = pages_.EndAligned(bytes.size());
        if (!bytes.empty())
            memcpy(at, bytes.data(), bytes.size());
        data_->OffsetToData = DWORD(at - pages_.Base());
        data_->Size = DWORD(bytes.size());
        return at;
    }

private:
    static constexpr uint32_t PAGE = 4096;
    static constexpr size_t HEADER_PAGES = 2;
    static constexpr size_t TEMPLATE_PAGES = 3;
    GuardedPages pages_;
    IMAGE_RESOURCE_DATA_ENTRY* data_ = nullptr;
};

// ---- Random templates ----

class Random {
public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    uint32_t Below(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(engine_); }
    bool Percent(uint32_t p) { return Below(100) < p; }
    uint16_t Word() { return uint16_t(engine_()); }
    uint32_t Dword() { return uint32_t(engine_()); }

private:
    std::mt19937 engine_;
};

// An ordinal, the empty name or a string; strings may hold 0xFFFF after their first unit.
void PutField(Bytes& bytes, Random& random, uint32_t maxChars)
{
    uint32_t kind = random.Below(10);
    if (kind < 2) {
        Put16(bytes, 0xFFFF);
        Put16(bytes, random.Word());
        return;
    }
    uint32_t chars = kind < 4 ? 0 : 1 + random.Below(maxChars);
    for (uint32_t i = 0; i < chars; ++i) {
        uint16_t unit = random.Percent(5) && i > 0 ? 0xFFFF : uint16_t('A' + random.Below(58));
        Put16(bytes, unit);
    }
    Put16(bytes, 0);
}

Bytes WellFormedTemplate(Random& random)
{
    Bytes bytes;
    const bool extended = random.Percent(60);
    uint32_t style = random.Dword() & ~uint32_t(DS_SETFONT);
    if (random.Percent(85))
        style |= DS_SETFONT;
    const uint16_t items = uint16_t(random.Below(9));
    if (extended) {
        Put16(bytes, 1);
        Put16(bytes, 0xFFFF);
        Put32(bytes, random.Dword());
        Put32(bytes, random.Dword());
        Put32(bytes, style);
    } else {
        Put32(bytes, style);
        Put32(bytes, random.Dword());
    }
    Put16(bytes, items);
    for (int i = 0; i < 4; ++i)
        Put16(bytes, random.Word());
    for (int field = 0; field < 3; ++field)
        PutField(bytes, random, 20);
    if (style & DS_SETFONT) {
        Put16(bytes, random.Word());
        if (extended) {
            Put16(bytes, random.Word());
            bytes.push_back(uint8_t(random.Below(256)));
            bytes.push_back(uint8_t(random.Below(256)));
        }
        PutField(bytes, random, 40);
    }
    for (uint16_t item = 0; item < items; ++item) {
        // The gap before an item is zeros in a real template; here also other bytes.
        bool zeroGap = random.Percent(70);
        while (bytes.size() % 4)
            bytes.push_back(zeroGap ? 0 : uint8_t(random.Below(256)));
        for (int i = 0; i < (extended ? 24 : 18); ++i)
            bytes.push_back(uint8_t(random.Below(256)));
        PutField(bytes, random, 12);
        PutField(bytes, random, 30);
        uint16_t data = uint16_t(random.Percent(70) ? 0 : random.Below(13));
        Put16(bytes, data);
        for (uint16_t i = 0; i < data; ++i)
            bytes.push_back(uint8_t(random.Below(256)));
    }
    for (uint32_t i = random.Percent(80) ? 0 : random.Below(9); i > 0; --i)
        bytes.push_back(uint8_t(random.Below(256)));
    return bytes;
}

// Well-formed templates, cut short, with bytes changed, with a wrong item count, or no
// template at all.
Bytes RandomTemplate(Random& random, size_t room)
{
    Bytes bytes = WellFormedTemplate(random);
    uint32_t mutation = random.Below(100);
    if (mutation < 40) {
        // as built
    } else if (mutation < 65) {
        bytes.resize(random.Below(uint32_t(bytes.size()) + 1));
    } else if (mutation < 80) {
        for (uint32_t flips = 1 + random.Below(4); flips > 0 && !bytes.empty(); --flips)
            bytes[random.Below(uint32_t(bytes.size()))] = random.Percent(50) ? 0xFF : uint8_t(random.Below(256));
    } else if (mutation < 90) {
        size_t countAt = bytes.size() > 4 && bytes[2] == 0xFF && bytes[3] == 0xFF ? 16 : 8;
        if (bytes.size() >= countAt + 2) {
            uint16_t count = uint16_t(random.Below(20));
            bytes[countAt] = uint8_t(count);
            bytes[countAt + 1] = uint8_t(count >> 8);
        }
    } else {
        bytes.resize(random.Below(200));
        for (uint8_t& b : bytes)
            b = uint8_t(random.Below(256));
        if (bytes.size() >= 4 && random.Percent(50))
            bytes[2] = bytes[3] = 0xFF;
    }
    if (bytes.size() > room)
        bytes.resize(room);
    return bytes;
}

// ---- The reference copy ----

// The copy as the rules make it: the template whole when it has no font block, when the
// override has no typeface, or when a field it has to read runs past its end; otherwise
// the bytes before the typeface, the override's typeface (and point size), and the rest,
// which is copied as it stands when the typeface's length changes by a multiple of 4 and
// otherwise item by item, each item moved to the next 4-byte boundary of the copy, the
// bytes after the last item carried along.
class Reference {
public:
    enum Path { WHOLE, THREE_PIECES, ITEMS_MOVED };

    explicit Reference(const Bytes& t) : t_(t) {}

    Bytes Copy(const uint8_t* face, uint32_t faceBytes, uint16_t pointSize, Path* path) const
    {
        std::optional<Bytes> patched = Patched(face, faceBytes, pointSize, path);
        if (!patched)
            *path = WHOLE;
        return patched ? *patched : t_;
    }

private:
    std::optional<uint16_t> Word(size_t offset) const
    {
        if (offset + 2 > t_.size())
            return std::nullopt;
        return uint16_t(t_[offset] | t_[offset + 1] << 8);
    }
    std::optional<size_t> FieldEnd(std::optional<size_t> offset) const
    {
        if (!offset)
            return std::nullopt;
        std::optional<uint16_t> word = Word(*offset);
        if (!word)
            return std::nullopt;
        if (*word == 0xFFFF)
            return *offset + 4 <= t_.size() ? std::optional<size_t>(*offset + 4) : std::nullopt;
        size_t at = *offset;
        while (*word != 0) {
            at += 2;
            if (!(word = Word(at)))
                return std::nullopt;
        }
        return at + 2;
    }
    std::optional<Bytes> Patched(const uint8_t* face, uint32_t faceBytes, uint16_t pointSize, Path* path) const
    {
        std::optional<uint16_t> signature = Word(2);
        if (!signature)
            return std::nullopt;
        const bool extended = *signature == 0xFFFF;
        const size_t header = extended ? 26 : 18;
        if (t_.size() < header)
            return std::nullopt;
        const uint32_t style = *Word(extended ? 12 : 0) | uint32_t(*Word(extended ? 14 : 2)) << 16;
        const uint16_t items = *Word(extended ? 16 : 8);
        std::optional<size_t> fontAt = FieldEnd(FieldEnd(FieldEnd(header)));
        if (!fontAt || !(style & DS_SETFONT))
            return std::nullopt;
        const size_t faceAt = *fontAt + (extended ? 6 : 2);
        std::optional<size_t> faceEnd = FieldEnd(faceAt);
        if (!faceEnd || !face || faceBytes == 0)
            return std::nullopt;
        const int64_t change = int64_t(*faceEnd - faceAt) - int64_t(faceBytes);

        Bytes copy(t_.begin(), t_.begin() + faceAt);
        if (pointSize) {
            copy[*fontAt] = uint8_t(pointSize);
            copy[*fontAt + 1] = uint8_t(pointSize >> 8);
        }
        copy.insert(copy.end(), face, face + faceBytes);
        size_t at = *faceEnd;
        *path = change % 4 == 0 ? THREE_PIECES : ITEMS_MOVED;
        if (change % 4 != 0) {
            const size_t fixed = extended ? 24 : 18;
            for (uint16_t item = 0; item < items; ++item) {
                at = (at + 3) & ~size_t(3);
                copy.resize((copy.size() + 3) & ~size_t(3), 0);
                if (at + fixed > t_.size())
                    return std::nullopt;
                std::optional<size_t> dataCount = FieldEnd(FieldEnd(at + fixed));
                std::optional<uint16_t> dataBytes = dataCount ? Word(*dataCount) : std::nullopt;
                if (!dataBytes || *dataCount + 2 + *dataBytes > t_.size())
                    return std::nullopt;
                size_t end = *dataCount + 2 + *dataBytes;
                copy.insert(copy.end(), t_.begin() + at, t_.begin() + end);
                at = end;
            }
        }
        copy.insert(copy.end(), t_.begin() + at, t_.end());
        return copy;
    }

    const Bytes& t_;
};

std::string Hex(const Bytes& bytes)
{
    return Utf8(HexText(bytes.data(), bytes.size()));
}

// Names the input being worked on when a guard page is hit, before the process ends.
const char* g_inputInWork;
LONG CALLBACK NameTheInput(EXCEPTION_POINTERS* exception)
{
    if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && g_inputInWork)
        fprintf(stderr, "access violation while patching: %s\n", g_inputInWork);
    return EXCEPTION_CONTINUE_SEARCH;
}

TEST(TemplateFuzzTest, RandomTemplatesAndOverridesMatchTheReference)
{
    constexpr uint32_t SEED = 20240617;
    constexpr int INPUTS = 100000;
    TemplateModule module;
    GuardedPages facePages(1);
    GuardedPages copyPages(4);
    Random random(SEED);
    void* handler = AddVectoredExceptionHandler(1, NameTheInput);

    struct Tally {
        int paths[3] = {};
    } tally;
    int failures = 0;
    for (int input = 0; input < INPUTS && failures < 5; ++input) {
        const Bytes original = RandomTemplate(random, module.Room());
        const uint8_t* resource = module.Place(original);

        // The typeface: any length, even or odd, null or empty now and then; it ends at
        // the guard page.
        uint32_t faceBytes = random.Percent(5)    ? 0
                             : random.Percent(85) ? 2 * (1 + random.Below(41))
                                                  : 1 + random.Below(81);
        uint8_t* face = facePages.EndAligned(faceBytes);
        for (uint32_t i = 0; i < faceBytes; ++i)
            face[i] = uint8_t(random.Percent(10) ? 0 : 'A' + random.Below(26));
        const wchar_t* faceName = random.Percent(5) ? nullptr : reinterpret_cast<const wchar_t*>(face);
        const uint16_t pointSize = random.Percent(50) ? 0 : random.Word();

        const std::string what = "seed " + std::to_string(SEED) + ", input " + std::to_string(input) +
                                 ", face bytes " + std::to_string(faceBytes) + (faceName ? "" : " (null)") +
                                 ", point size " + std::to_string(pointSize) + ", template " + Hex(original);
        g_inputInWork = what.c_str();

        CopyWatch watch;
        watch.pages = &copyPages;
        TemplateFontOverride font = {0xDEADBEEF, pointSize, faceName, faceBytes};
        g_copyWatch = &watch;
        DLGTEMPLATE* copy =
            LoadDialogTemplateWithFont(MAKEINTRESOURCEW(TemplateModule::TEMPLATE_ID), module.Module(), &font);
        g_copyWatch = nullptr;

        Reference::Path path;
        const Bytes expected = Reference(original).Copy(faceName ? face : nullptr, faceBytes, pointSize, &path);
        std::string problems;
        if (!copy)
            problems += "; no copy";
        if (watch.calls != 1)
            problems += "; " + std::to_string(watch.calls) + " calloc calls";
        if (copy && copy != watch.block)
            problems += "; the copy is not the block calloc gave";
        if (font.templateSize != expected.size())
            problems += "; templateSize " + std::to_string(font.templateSize) + ", expected " +
                        std::to_string(expected.size());
        if (watch.requested != expected.size())
            problems += "; asked calloc for " + std::to_string(watch.requested) + " bytes";
        if (copy && watch.requested == expected.size() &&
            !std::equal(expected.begin(), expected.end(), reinterpret_cast<const uint8_t*>(copy)))
            problems += "; copy " + Hex(Bytes(reinterpret_cast<const uint8_t*>(copy),
                                              reinterpret_cast<const uint8_t*>(copy) + watch.requested)) +
                        ", expected " + Hex(expected);
        if (!std::equal(original.begin(), original.end(), resource))
            problems += "; the resource's bytes changed";
        if (!problems.empty()) {
            ++failures;
            ADD_FAILURE() << what << problems;
        }
        ++tally.paths[path];
    }
    g_inputInWork = nullptr;
    RemoveVectoredExceptionHandler(handler);
    const int whole = tally.paths[Reference::WHOLE], threePieces = tally.paths[Reference::THREE_PIECES],
              moved = tally.paths[Reference::ITEMS_MOVED];
    printf("[ figures  ] %d random templates and overrides: %d copied whole, %d in three pieces, %d with the items "
           "moved\n", INPUTS, whole, threePieces, moved);
    // The mix has to reach every way of copying, or the run proves little.
    EXPECT_GT(whole, INPUTS / 10);
    EXPECT_GT(threePieces, INPUTS / 20);
    EXPECT_GT(moved, INPUTS / 10);
}

}  // namespace
