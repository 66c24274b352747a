/*
 * Pins down how TVariant converts between kinds, what a failed conversion reports, how null
 * compares and how elements are reached. Failing conversions run through CastMessage, which turns
 * the exception into text so that the whole message can be compared. The tests share no state and
 * can run in any order.
 */
#include <gtest/gtest.h>

#include <functional>

#include "db_error.h"
#include "variant.h"

using namespace platform;

namespace {

// Only the cast error is caught; another exception escapes and fails the test. The text returned
// when nothing is thrown matches none of the expected messages, so a conversion that succeeds by
// mistake is noticed.
std::string CastMessage(const std::function<void()>& f) {
  try {
    f();
  } catch (const EVariantTypeCastError& e) {
    return e.what();
  }
  return "no error";
}

TEST(Variant, ConvertsBetweenKinds) {
  EXPECT_EQ(TVariant("42").AsInteger(), 42);
  EXPECT_EQ(TVariant("2.5").AsDouble(), 2.5);
  EXPECT_EQ(TVariant(2.5).AsInt64(), 2);  // halves to even
  EXPECT_EQ(TVariant(3.5).AsInt64(), 4);
  EXPECT_EQ(TVariant(7).AsString(), "7");
  EXPECT_EQ(TVariant(0.1).AsString(), "0.1");
  EXPECT_EQ(TVariant(true).AsString(), "True");
  EXPECT_EQ(TVariant(true).AsInteger(), 1);
  EXPECT_TRUE(TVariant("true").AsBoolean());
  EXPECT_FALSE(TVariant("0").AsBoolean());
  // Currency counts ten-thousandths: 25000 units are 2.5, and 3 becomes 30000 units.
  EXPECT_EQ(TVariant(TCurrency{25000}).AsDouble(), 2.5);
  EXPECT_EQ(TVariant(3).AsCurrency().Units, 30000);
  // Day 36526 is 1 January 2000, counted from 30 December 1899, and the fraction .5 is noon.
  EXPECT_EQ(TVariant::FromDateTime(36526.5).AsString(), "1/1/2000 12:00:00");
  EXPECT_EQ(TVariant("1/1/2000").AsDateTime(), 36526);
  EXPECT_EQ(TVariant(std::vector<uint8_t>{'a', 'b'}).AsString(), "ab");
  EXPECT_EQ(TVariant("ab").AsBytes(), (std::vector<uint8_t>{'a', 'b'}));
}

TEST(Variant, FailedConversionsNameBothKinds) {
  EXPECT_EQ(CastMessage([] { TVariant("abc").AsInteger(); }),
            "Could not convert variant of type (String) into type (Integer)");
  EXPECT_EQ(CastMessage([] { TVariant().AsInteger(); }),
            "Could not convert variant of type (Null) into type (Integer)");
  EXPECT_EQ(CastMessage([] { TVariant("x").AsDouble(); }),
            "Could not convert variant of type (String) into type (Double)");
  EXPECT_EQ(CastMessage([] { TVariant().AsString(); }), "Could not convert variant of type (Null) into type (String)");
  // 5000000000 is above 2147483647, the largest 32-bit integer, so the conversion fails instead of
  // wrapping.
  EXPECT_EQ(CastMessage([] { TVariant(int64_t{5000000000}).AsInteger(); }),
            "Could not convert variant of type (Int64) into type (Integer)");
  EXPECT_EQ(CastMessage([] { TVariant(1e300).AsCurrency(); }),
            "Could not convert variant of type (Double) into type (Currency)");
  // The message names Int64 although the variant was made from a plain int.
  EXPECT_EQ(CastMessage([] { TVariant(5).AsBytes(); }),
            "Could not convert variant of type (Int64) into type (Array Byte)");
  EXPECT_EQ(CastMessage([] { TVariant("soon").AsDateTime(); }),
            "Could not convert variant of type (String) into type (Date)");
}

TEST(Variant, NullIsItsOwnKindAndTextOfNullIsEmpty) {
  TVariant v;
  EXPECT_TRUE(v.IsNull());
  EXPECT_EQ(VarToStr(v), "");
  EXPECT_NE(TVariant(0), TVariant());
  EXPECT_NE(TVariant(1), TVariant(1.0));  // same value, different kind
  EXPECT_EQ(TVariant("a"), TVariant(std::string("a")));
}

TEST(Variant, ArraysHoldOneValuePerElement) {
  TVariant a(std::vector<TVariant>{1, "two", TVariant()});
  ASSERT_TRUE(a.IsArray());
  EXPECT_EQ(a.ElementCount(), 3u);
  EXPECT_EQ(a.Element(1).AsString(), "two");
  EXPECT_TRUE(a.Element(2).IsNull());
  EXPECT_THROW(a.Element(3), EDatabaseError);
  TVariant single(5);
  EXPECT_EQ(single.ElementCount(), 1u);
  // Compares addresses: element 0 of a single value is the variant itself, not a copy.
  EXPECT_EQ(&single.Element(0), &single);
}

}  // namespace
