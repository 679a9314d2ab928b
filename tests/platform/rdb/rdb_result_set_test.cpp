// SPDX-License-Identifier: Apache-2.0
// Result-set navigation and typed access, values and buckets: every bad index,
// position or type is an error code, and outputs change only on success.
#include <gtest/gtest.h>

#include <climits>

#include "rdb/rdb_helper.h"

namespace ZELT {
namespace {

using namespace NativeRdb;

// The rows are chosen for their edges. Column 0 holds 1, 2 and 2147483648, which fits int64_t but
// not int, and the last row's second column is null. The braces around INT_MAX widen it before the
// addition, which would overflow in int. "Name" has a capital so that a lookup of "name" can show
// that case is ignored.
AbsSharedResultSet ThreeRows() {
  return AbsSharedResultSet({"id", "Name"}, {{ValueObject(1), ValueObject("a")},
                                             {ValueObject(2), ValueObject("b")},
                                             {ValueObject(int64_t{INT_MAX} + 1), ValueObject()}});
}

// Reads the position through GetRowIndex. The start value -99 is no position a test expects, so a
// call that reports success without writing is noticed. ASSERT macros cannot be used in a function
// that returns a value, hence EXPECT.
int Pos(AbsSharedResultSet& rows) {
  int pos = -99;
  EXPECT_EQ(rows.GetRowIndex(pos), E_OK);
  return pos;
}

// With three rows the positions are 0 to 2, plus -1 before the first and 3 after the last. A move
// that fails still moves: it parks at the end it ran into, so the position has to be checked as
// well as the code.
TEST(AbsSharedResultSetTest, NavigationParksAtTheEnds) {
  AbsSharedResultSet rows = ThreeRows();
  // Starts as true so that the false expected below must have been written by IsStarted.
  bool flag = true;
  EXPECT_EQ(Pos(rows), -1);
  EXPECT_EQ(rows.IsStarted(flag), E_OK);
  EXPECT_FALSE(flag);
  EXPECT_EQ(rows.GoToPreviousRow(), E_ROW_OUT_OF_RANGE);
  EXPECT_EQ(Pos(rows), -1);

  struct Move {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing; each gets the result
    // set as its argument.
    int (*move)(AbsSharedResultSet&);
    int want;
    int pos;
  };
  // The entries form one walk, each starting where the one before it stopped, so their order
  // matters. From 2, GoTo(-2) lands on 0; from 0, GoTo(INT_MIN) parks at -1; from there
  // GoTo(INT_MAX) parks at 3. An entry added in the middle changes what the later ones must
  // expect.
  const Move moves[] = {
      {"next", [](AbsSharedResultSet& r) { return r.GoToNextRow(); }, E_OK, 0},
      {"next", [](AbsSharedResultSet& r) { return r.GoToNextRow(); }, E_OK, 1},
      {"row 2", [](AbsSharedResultSet& r) { return r.GoToRow(2); }, E_OK, 2},
      {"next past end", [](AbsSharedResultSet& r) { return r.GoToNextRow(); }, E_ROW_OUT_OF_RANGE,
       3},
      {"next again", [](AbsSharedResultSet& r) { return r.GoToNextRow(); }, E_ROW_OUT_OF_RANGE, 3},
      {"previous", [](AbsSharedResultSet& r) { return r.GoToPreviousRow(); }, E_OK, 2},
      {"back 2", [](AbsSharedResultSet& r) { return r.GoTo(-2); }, E_OK, 0},
      {"far back", [](AbsSharedResultSet& r) { return r.GoTo(INT_MIN); }, E_ROW_OUT_OF_RANGE, -1},
      {"far on", [](AbsSharedResultSet& r) { return r.GoTo(INT_MAX); }, E_ROW_OUT_OF_RANGE, 3},
      {"row -1", [](AbsSharedResultSet& r) { return r.GoToRow(-1); }, E_ROW_OUT_OF_RANGE, -1},
      {"last", [](AbsSharedResultSet& r) { return r.GoToLastRow(); }, E_OK, 2},
      {"first", [](AbsSharedResultSet& r) { return r.GoToFirstRow(); }, E_OK, 0},
      {"row 3", [](AbsSharedResultSet& r) { return r.GoToRow(3); }, E_ROW_OUT_OF_RANGE, 3},
  };
  for (const auto& m : moves) {
    EXPECT_EQ(m.move(rows), m.want) << m.what;
    EXPECT_EQ(Pos(rows), m.pos) << m.what;
  }
  // The walk ended with "row 3", which parked the position behind the last row.
  EXPECT_EQ(rows.IsEnded(flag), E_OK);
  EXPECT_TRUE(flag);
  ASSERT_EQ(rows.GoToLastRow(), E_OK);
  EXPECT_EQ(rows.IsAtLastRow(flag), E_OK);
  EXPECT_TRUE(flag);
  EXPECT_EQ(rows.IsAtFirstRow(flag), E_OK);
  EXPECT_FALSE(flag);
}

TEST(AbsSharedResultSetTest, EmptySetHasNoRowToStandOn) {
  AbsSharedResultSet rows({"x"}, {});
  int count = -1;
  bool ended = false;
  int value = 7;
  EXPECT_EQ(rows.GetRowCount(count), E_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(rows.GoToFirstRow(), E_ROW_OUT_OF_RANGE);
  EXPECT_EQ(rows.GoToLastRow(), E_ROW_OUT_OF_RANGE);
  EXPECT_EQ(rows.IsEnded(ended), E_OK);
  EXPECT_TRUE(ended);
  // Column 0 exists here, so the error can come from the missing row alone, and the 7 put into
  // value must survive it.
  EXPECT_EQ(rows.GetInt(0, value), E_ROW_OUT_OF_RANGE);
  EXPECT_EQ(value, 7);
}

TEST(AbsSharedResultSetTest, GettersCheckIndexRowAndType) {
  AbsSharedResultSet rows = ThreeRows();
  // These start values are markers: after the refused reads below, each one checked must still
  // hold what it holds here.
  int i = 7;
  int64_t l = 7;
  double d = 7;
  std::string s = "keep";
  std::vector<uint8_t> b{9};
  bool isNull = false;
  ColumnType type = ColumnType::TYPE_BLOB;

  EXPECT_EQ(rows.GetInt(0, i), E_ROW_OUT_OF_RANGE) << "before the first row";
  EXPECT_EQ(rows.IsColumnNull(0, isNull), E_ROW_OUT_OF_RANGE);
  ASSERT_EQ(rows.GoToFirstRow(), E_OK);
  // Valid columns are 0 and 1, so -1 and 2 are the nearest wrong indexes on either side, and the
  // int limits are the farthest.
  for (int bad : {-1, 2, INT_MAX, INT_MIN}) {
    EXPECT_EQ(rows.GetInt(bad, i), E_INVALID_COLUMN_INDEX) << bad;
    EXPECT_EQ(rows.GetColumnType(bad, type), E_INVALID_COLUMN_INDEX) << bad;
    EXPECT_EQ(rows.GetColumnName(bad, s), E_INVALID_COLUMN_INDEX) << bad;
  }
  EXPECT_EQ(rows.GetString(0, s), E_INVALID_OBJECT_TYPE);
  EXPECT_EQ(rows.GetBlob(1, b), E_INVALID_OBJECT_TYPE);
  EXPECT_EQ(rows.GetLong(1, l), E_INVALID_OBJECT_TYPE);
  EXPECT_EQ(rows.GetDouble(1, d), E_INVALID_OBJECT_TYPE);
  // All the reads so far were refused, so the markers must be unchanged. The next read is the
  // first that may write.
  EXPECT_EQ(i, 7);
  EXPECT_EQ(l, 7);
  EXPECT_EQ(d, 7);
  EXPECT_EQ(s, "keep");
  EXPECT_EQ(b, std::vector<uint8_t>{9});
  EXPECT_EQ(rows.GetDouble(0, d), E_OK) << "an integer reads as a double";
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(rows.GetColumnType(1, type), E_OK);
  EXPECT_EQ(type, ColumnType::TYPE_STRING);

  ASSERT_EQ(rows.GoToLastRow(), E_OK);
  // Column 0 of the last row is one more than INT_MAX. GetInt reports the range instead of cutting
  // the value, and GetLong reads it whole.
  EXPECT_EQ(rows.GetInt(0, i), E_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(rows.GetLong(0, l), E_OK);
  EXPECT_EQ(l, int64_t{INT_MAX} + 1);
  EXPECT_EQ(rows.IsColumnNull(1, isNull), E_OK);
  EXPECT_TRUE(isNull);
  // A null is not read as an empty string; it gets the same code as a value of the wrong type.
  EXPECT_EQ(rows.GetString(1, s), E_INVALID_OBJECT_TYPE);

  int index = -1;
  EXPECT_EQ(rows.GetColumnIndex("name", index), E_OK) << "names match without case";
  EXPECT_EQ(index, 1);
  EXPECT_EQ(rows.GetColumnIndex("nope", index), E_INVALID_COLUMN_INDEX);
}

TEST(AbsSharedResultSetTest, EverythingAfterCloseIsAnError) {
  AbsSharedResultSet rows = ThreeRows();
  // Standing on a real row first means that GetInt below would have succeeded without the Close.
  ASSERT_EQ(rows.GoToFirstRow(), E_OK);
  EXPECT_EQ(rows.Close(), E_OK);
  EXPECT_TRUE(rows.IsClosed());
  int n = 0;
  bool flag = false;
  std::vector<std::string> names;
  EXPECT_EQ(rows.GetRowCount(n), E_RESULT_SET_CLOSED);
  EXPECT_EQ(rows.GetColumnCount(n), E_RESULT_SET_CLOSED);
  EXPECT_EQ(rows.GetAllColumnNames(names), E_RESULT_SET_CLOSED);
  EXPECT_EQ(rows.GetRowIndex(n), E_RESULT_SET_CLOSED);
  EXPECT_EQ(rows.GoToFirstRow(), E_RESULT_SET_CLOSED);
  EXPECT_EQ(rows.GoToNextRow(), E_RESULT_SET_CLOSED);
  EXPECT_EQ(rows.GetInt(0, n), E_RESULT_SET_CLOSED);
  EXPECT_EQ(rows.IsEnded(flag), E_RESULT_SET_CLOSED);
  // A second Close is an error as well, so code that may close twice has to expect this code.
  EXPECT_EQ(rows.Close(), E_RESULT_SET_CLOSED);
}

TEST(AbsSharedResultSetTest, RowsOfTheWrongWidthAreDropped) {
  // Against two columns the rows have one, two and no values. Just the middle one fits, so the
  // count is 1, and construction itself reports nothing.
  AbsSharedResultSet rows({"a", "b"}, {{ValueObject(1)}, {ValueObject(1), ValueObject(2)}, {}});
  int count = 0;
  EXPECT_EQ(rows.GetRowCount(count), E_OK);
  EXPECT_EQ(count, 1);
}

TEST(ValueObjectTest, GettersConvertOnlyWhereNothingIsLost) {
  struct Case {
    const char* what;
    ValueObject value;
    ValueObjectType type;
    // Whether each getter is expected to return E_OK. The loop compares success alone, not the
    // value that was read.
    bool asLong, asDouble, asString, asBlob, asBool;
  };
  // Conversions are not symmetric: an int reads as a bool and a bool reads as a long, but a bool
  // does not read as a double. A null reads as nothing at all, and a null char pointer becomes a
  // null value, not an empty string.
  const Case cases[] = {
      {"null", ValueObject(), ValueObjectType::TYPE_NULL, false, false, false, false, false},
      {"int", ValueObject(5), ValueObjectType::TYPE_INT, true, true, false, false, true},
      {"long", ValueObject(5L), ValueObjectType::TYPE_INT, true, true, false, false, true},
      {"unsigned", ValueObject(5u), ValueObjectType::TYPE_INT, true, true, false, false, true},
      {"double", ValueObject(0.5), ValueObjectType::TYPE_DOUBLE, false, true, false, false, false},
      {"bool", ValueObject(true), ValueObjectType::TYPE_BOOL, true, false, false, false, true},
      {"literal", ValueObject("x"), ValueObjectType::TYPE_STRING, false, false, true, false, false},
      {"null literal", ValueObject(static_cast<const char*>(nullptr)), ValueObjectType::TYPE_NULL,
       false, false, false, false, false},
      {"blob", ValueObject(std::vector<uint8_t>{1}), ValueObjectType::TYPE_BLOB, false, false,
       false, true, false},
  };
  for (const auto& c : cases) {
    int64_t l = 0;
    double d = 0;
    std::string s;
    std::vector<uint8_t> b;
    bool flag = false;
    EXPECT_EQ(c.value.GetType(), c.type) << c.what;
    EXPECT_EQ(c.value.GetLong(l) == E_OK, c.asLong) << c.what;
    EXPECT_EQ(c.value.GetDouble(d) == E_OK, c.asDouble) << c.what;
    EXPECT_EQ(c.value.GetString(s) == E_OK, c.asString) << c.what;
    EXPECT_EQ(c.value.GetBlob(b) == E_OK, c.asBlob) << c.what;
    EXPECT_EQ(c.value.GetBool(flag) == E_OK, c.asBool) << c.what;
  }
  int i = 0;
  // One below INT_MIN is refused, while INT_MIN itself, the last value that fits, is read.
  EXPECT_EQ(ValueObject(int64_t{INT_MIN} - 1).GetInt(i), E_VALUE_OUT_OF_RANGE);
  EXPECT_EQ(ValueObject(INT_MIN).GetInt(i), E_OK);
  EXPECT_EQ(i, INT_MIN);
}

TEST(ValuesBucketTest, PutKeepsTheLastValuePerColumn) {
  ValuesBucket row;
  EXPECT_TRUE(row.IsEmpty());
  row.PutInt("age", 1);
  // A second put under the same name replaces the value even though its type differs, so the two
  // puts of "age" count as one column. The null counts as a column too, which makes the size 2.
  row.PutString("age", "one");
  row.PutNull("gone");
  EXPECT_EQ(row.Size(), 2);
  EXPECT_TRUE(row.HasColumn("gone"));
  ValueObject value(3);
  EXPECT_TRUE(row.GetObject("age", value));
  EXPECT_EQ(value, ValueObject("one"));
  // A lookup that fails must leave the output alone, so value still holds what the lookup before
  // it stored.
  EXPECT_FALSE(row.GetObject("missing", value));
  EXPECT_EQ(value, ValueObject("one"));
  row.Delete("gone");
  EXPECT_EQ(row.GetAll().size(), 1u);
}

}  // namespace
}  // namespace ZELT
