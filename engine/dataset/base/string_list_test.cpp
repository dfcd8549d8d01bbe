/*
 * Tests the string list's change notices, line splitting and assignment, and the memory stream's
 * positions, sizes and copying. Each test builds its own objects, but the steps inside one depend
 * on each other: the contents and position left by one check are the start of the next. A counter
 * in OnChange, reset between sections, shows how often the list reported.
 */
#include "engine/dataset/base/string_list.h"

#include <gtest/gtest.h>

#include "engine/core/engine_error.h"
#include "engine/dataset/base/stream.h"
#include "platform/os/os_errors.h"

namespace rezezo::dataset {
namespace {

TEST(StringList, OnChangeAfterEachChangeAndOncePerBracket) {
    TStringList list;
    int changes = 0;
    list.OnChange = [&changes](TStringList&) { ++changes; };
    list.Add("a");
    list.Add("b");
    list.Add("c");
    EXPECT_EQ(changes, 3);

    changes = 0;
    list.BeginUpdate();
    list.BeginUpdate();  // brackets nest
    // Starting from three lines, each even step inserts one and each odd step deletes one, so ten
    // changes happen and three lines remain.
    for (int i = 0; i < 10; ++i) {
        if (i % 2 == 0)
            list.Insert(0, std::to_string(i));
        else
            list.Delete(list.Count() - 1);
    }
    // The inner EndUpdate only lowers the nesting count from 2 to 1, so nothing is reported yet.
    list.EndUpdate();
    EXPECT_EQ(changes, 0);
    list.EndUpdate();
    EXPECT_EQ(changes, 1);

    changes = 0;
    list.BeginUpdate();
    list.EndUpdate();  // nothing changed
    list.Clear();
    list.Clear();      // already empty
    EXPECT_EQ(changes, 1);
}

TEST(StringList, TextSplitsAtEveryLineEndAndJoinsWithCrLf) {
    TStringList list;
    int changes = 0;
    list.OnChange = [&changes](TStringList&) { ++changes; };
    list.SetText("a\nb\r\nc");
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Strings(1), "b");
    EXPECT_EQ(list.Text(), "a\r\nb\r\nc\r\n");

    list.SetText("x\r\ry\r\n");
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list.Strings(1), "");
    EXPECT_EQ(list.IndexOf("y"), 2);
    EXPECT_EQ(list.IndexOf("z"), -1);

    TStringList copy;
    copy.Assign(&list);
    EXPECT_EQ(copy.Text(), list.Text());
    TMemoryStream stream;
    try {
        // A stream is a TPersistent but no TStrings, so the cast in Assign fails before Clear runs
        // and copy keeps its three lines.
        copy.Assign(&stream);
        FAIL() << "assigned a stream to a string list";
    } catch (const korvex::os::EConvertError& e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TMemoryStream to a TStringList");
    }
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_THROW(copy.Strings(3), EDatabaseError);
    EXPECT_THROW(copy.Insert(-1, "x"), EDatabaseError);
}

TEST(MemoryStream, SeekReadAndSize) {
    TMemoryStream stream;
    const char ten[] = "0123456789";
    EXPECT_EQ(stream.Write(ten, 10), 10);
    EXPECT_EQ(stream.Seek(-3, TSeekOrigin::soEnd), 7);
    char buffer[10] = {};
    EXPECT_EQ(stream.Read(buffer, 10), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(stream.Read(buffer, 10), 0);
    EXPECT_EQ(stream.Seek(-2, TSeekOrigin::soCurrent), 8);

    // The position is 8 here, beyond the new size.
    stream.SetSize(4);
    EXPECT_EQ(stream.Position(), 4);  // pulled back to the new end
    stream.SetSize(20);
    ASSERT_EQ(stream.Size(), 20);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 20),
              std::string("0123") + std::string(16, '\0'));

    EXPECT_THROW(stream.Seek(-1, TSeekOrigin::soBeginning), EStreamError);
    EXPECT_EQ(stream.Position(), 4);
    EXPECT_EQ(stream.Seek(30, TSeekOrigin::soBeginning), 30);  // past the end: a write fills the gap
    EXPECT_EQ(stream.Read(buffer, 1), 0);
    // Written at position 30, so bytes 20 to 29 are the zeroed gap and the size becomes 31.
    stream.WriteBuffer("z", 1);
    EXPECT_EQ(stream.Size(), 31);
    EXPECT_EQ(stream.Memory()[25], 0);
    stream.SetPosition(0);
    // From the end at 31 the sum would pass the 64-bit maximum.
    EXPECT_THROW(stream.Seek(INT64_MAX, TSeekOrigin::soEnd), EStreamError);
    EXPECT_THROW(stream.ReadBuffer(buffer, 32), EStreamError);
}

TEST(MemoryStream, CopyFromCopiesEverything) {
    TMemoryStream source;
    // Larger than the 61440-byte chunk of CopyFrom, so the copy takes two rounds.
    std::string bytes(70000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
    source.WriteBuffer(bytes.data(), std::int64_t(bytes.size()));

    TMemoryStream all;
    EXPECT_EQ(all.CopyFrom(source, 0), 70000);  // 0: the whole source from its start
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(all.Memory()), std::size_t(all.Size())), bytes);

    TMemoryStream part;
    source.SetPosition(69990);
    EXPECT_EQ(part.CopyFrom(source, 10), 10);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(part.Memory()), 10), bytes.substr(69990));
    // Five bytes remain where ten are asked, so ReadBuffer throws before anything is written to
    // part.
    source.SetPosition(69995);
    EXPECT_THROW(part.CopyFrom(source, 10), EStreamError);
}

}  // namespace
}  // namespace rezezo::dataset
