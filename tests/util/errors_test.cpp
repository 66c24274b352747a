/*
 * Checks how an engine error code becomes message text and an exception, with the names spliced in
 * from a shared error context. RaiseEngineError fills that context from its arguments and throws;
 * the message functions read it afterwards, so the order of filling, raising and reading matters.
 * The tests follow the whole path: catalogue text for each listed code, the prefix added by the
 * exception, the length limits for texts and names, and the cases where the context is cleared or
 * left alone.
 */
#include "errors.h"

#include <gtest/gtest.h>

#include <string>

namespace kelmar {
namespace {

constexpr const char* kFile = "/kb/Delphi-E.DAT";

// The error context outlives a single test, so it is cleared on both sides: a name left behind by
// one test would otherwise turn up in the next one's messages.
class ErrorsTest : public ::testing::Test {
 protected:
  void SetUp() override { ClearErrorContext(); }
  void TearDown() override { ClearErrorContext(); }

  // Gives each name a distinct value so that a message shows which slot it took a name from. Code
  // is left as it is, since GetEngineErrorMessage takes the code as an argument.
  static void FillContext() {
    TErrorContext& context = ErrorContext();
    context.FileName = kFile;
    context.FieldName = "Caption";
    context.IndexName = "ByParent";
    context.ExtraText = "near SELECT";
    context.OSError = 13;
  }
};

struct CatalogueCase {
  uint16_t code;
  const char* text;
};

TEST_F(ErrorsTest, EveryCatalogueTextWithNamesSplicedIn) {
  // Texts differ in what they take from the context: 10758 uses nothing, 11949 only the extra
  // text, and 11047 the system error number 13 with the file name. The last three codes have no
  // entry of their own and fall back to the unknown-error text; 8704 lies directly below the first
  // listed code.
  const CatalogueCase cases[] = {
      {8705, "Beginning of file encountered in data file /kb/Delphi-E.DAT"},
      {8706, "End of file encountered in data file /kb/Delphi-E.DAT"},
      {8708, "Key not found in index ByParent of data file /kb/Delphi-E.DAT"},
      {8710, "Record not found in data file /kb/Delphi-E.DAT"},
      {8711, "End of blob data in data file /kb/Delphi-E.DAT reached prematurely"},
      {8961, "Header information corrupt in data file /kb/Delphi-E.DAT"},
      {8962, "Data record buffers corrupt in data file /kb/Delphi-E.DAT"},
      {8963, "BLOB block buffers corrupt in data file /kb/Delphi-E.DAT"},
      {8965, "Index page buffers corrupt in data file /kb/Delphi-E.DAT"},
      {9217, "Error reading from data file /kb/Delphi-E.DAT"},
      {9218, "Error writing to data file /kb/Delphi-E.DAT"},
      {9220, "Cannot delete data file /kb/Delphi-E.DAT"},
      {9221, "Error accessing file header information for data file /kb/Delphi-E.DAT"},
      {9477, "Maximum record size exceeded in data file /kb/Delphi-E.DAT"},
      {9479, "The data file /kb/Delphi-E.DAT is full and cannot contain any more data"},
      {9482, "Too many filters defined for data file /kb/Delphi-E.DAT"},
      {9487,
       "Maximum or minimum limits on number of indexes or fields in an index exceeded in data file /kb/Delphi-E.DAT"},
      {9492, "Maximum or minimum limits on number of fields or field size exceeded in data file /kb/Delphi-E.DAT"},
      {9494, "Too many blobs opened in data file /kb/Delphi-E.DAT"},
      {9498, "Too many blob fields or invalid blob block size specified for data file /kb/Delphi-E.DAT"},
      {9729, "Duplicate key found in index ByParent of data file /kb/Delphi-E.DAT"},
      {9730, "The value for the field Caption in data file /kb/Delphi-E.DAT is below the minimum allowable value"},
      {9731, "The value for the field Caption in data file /kb/Delphi-E.DAT is above the maximum allowable value"},
      {9732, "A value must be provided for the field Caption in data file /kb/Delphi-E.DAT"},
      {9985, "Invalid field number or name Caption specified for data file /kb/Delphi-E.DAT"},
      {9993, "A primary index is already defined for data file /kb/Delphi-E.DAT and cannot be added again"},
      {9998, "Invalid blob offset into data file /kb/Delphi-E.DAT specified"},
      {10000, "Invalid field definition specified for the field Caption in data file /kb/Delphi-E.DAT"},
      {10006,
       "Invalid default, min or max validity check, or expression specified for Caption in data file /kb/Delphi-E.DAT"},
      {10010, "The secondary index name is missing or not specified for data file /kb/Delphi-E.DAT"},
      {10015, "Password provided for data file /kb/Delphi-E.DATis invalid"},
      {10022, "Invalid secondary index name ByParent specified for data file /kb/Delphi-E.DAT"},
      {10023, "Invalid field number Caption specified in index ByParent for data file /kb/Delphi-E.DAT"},
      {10026, "Invalid key size specified in index ByParent for data file /kb/Delphi-E.DAT"},
      {10027, "The secondary index ByParent already exists for data file /kb/Delphi-E.DAT"},
      {10029, "Invalid blob length in data file /kb/Delphi-E.DAT"},
      {10030, "Invalid blob handle for data file /kb/Delphi-E.DAT specified"},
      {10031, "Data file /kb/Delphi-E.DAT is already in use"},
      {10038, "Invalid or duplicate field name Caption specified for data file /kb/Delphi-E.DAT"},
      {10050, "Invalid filter handle specified for data file /kb/Delphi-E.DAT"},
      {10051, "Invalid filter expression specified for data file /kb/Delphi-E.DAT"},
      {10055, "The primary index cannot be removed from data file /kb/Delphi-E.DAT"},
      {10241, "The data file /kb/Delphi-E.DAT is already locked by another user"},
      {10242, "Cannot unlock data file or record in data file /kb/Delphi-E.DAT"},
      {10249, "General lock failure with data file /kb/Delphi-E.DAT"},
      {10253, "Data file /kb/Delphi-E.DAT must be opened exclusively"},
      {10258, "Record in data file /kb/Delphi-E.DAT is in use by another user"},
      {10498, "Insufficient rights to data file /kb/Delphi-E.DAT, a password is required"},
      {10753, "Invalid blob field Caption specified for data file /kb/Delphi-E.DAT"},
      {10758, "KELMAR engine not initialized"},
      {11010, "Invalid path or file name for data file /kb/Delphi-E.DAT"},
      {11012, "Too many files open while attempting to open data file /kb/Delphi-E.DAT"},
      {11013, "Access denied to data file /kb/Delphi-E.DAT"},
      {11014, "Invalid file handle for data file /kb/Delphi-E.DAT"},
      {11016, "There is insufficient operating system memory available for the current operation"},
      {11017, "Invalid length for in-memory data file /kb/Delphi-E.DAT"},
      {11023, "Access denied to logical operating system device for data file /kb/Delphi-E.DAT"},
      {11025, "Data file /kb/Delphi-E.DAT has been moved"},
      {11047, "An unknown operating system error #13 occurred with data file /kb/Delphi-E.DAT"},
      {11949, "SQL - near SELECT"},
      {12035, "Data file /kb/Delphi-E.DAT is not the correct version"},
      {12292, "Invalid field type specified for index ByParent in data file /kb/Delphi-E.DAT"},
      {15878, "The language driver for data file /kb/Delphi-E.DAT is not available or installed"},
      {1, "Unknown error occurred with data file /kb/Delphi-E.DAT"},
      {8704, "Unknown error occurred with data file /kb/Delphi-E.DAT"},
      {65535, "Unknown error occurred with data file /kb/Delphi-E.DAT"},
  };
  FillContext();
  for (const CatalogueCase& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(GetEngineErrorMessage(c.code), c.text);
    // Built from the code alone, so the names in its text must come from the context filled before
    // the loop.
    EKELMAREngineError error(c.code);
    EXPECT_EQ(std::string(error.what()), "KELMAR Engine Error # " + std::to_string(c.code) + " " + c.text);
    EXPECT_EQ(error.ErrorCode(), c.code);
    // Stops the test here if the list is empty, because the next lines index its first element.
    ASSERT_EQ(error.Errors().size(), 1u);
    EXPECT_EQ(error.Errors()[0].Code, c.code);
    // The entry holds the bare catalogue text; the prefix with the number appears only in what().
    EXPECT_EQ(error.Errors()[0].Message, c.text);
  }
}

TEST_F(ErrorsTest, RaiseFillsContextAndThrowsDatabaseError) {
  // Leftovers that the raise must remove: neither value is passed to RaiseEngineError, so they
  // could only survive if the context were not reset first.
  ErrorContext().OSError = 5;
  ErrorContext().ExtraText = "stale";
  try {
    RaiseEngineError(errDuplicateKey, kFile, "ID", "Primary");
    FAIL() << "no exception";
  } catch (const quillon::EDatabaseError& e) {
    EXPECT_STREQ(e.what(),
                 "KELMAR Engine Error # 9729 Duplicate key found in index Primary of data file "
                 "/kb/Delphi-E.DAT");
  }
  EXPECT_EQ(GetLastEngineError(), errDuplicateKey);
  // Name 0 is the field, 1 the file and 2 the index, which differs from the argument order of
  // RaiseEngineError, where the file comes first. The numbers 3 and -1 lie outside that range and
  // give an empty text.
  EXPECT_EQ(GetLastErrorName(0), "ID");
  EXPECT_EQ(GetLastErrorName(1), kFile);
  EXPECT_EQ(GetLastErrorName(2), "Primary");
  EXPECT_EQ(GetLastErrorName(3), "");
  EXPECT_EQ(GetLastErrorName(-1), "");
  EXPECT_EQ(ErrorContext().OSError, 0);  // the context was cleared first
  EXPECT_EQ(ErrorContext().ExtraText, "");
}

TEST_F(ErrorsTest, ExtraTextReachesOnlyTheSqlMessage) {
  try {
    RaiseEngineError(errSQL, kFile, {}, {}, "syntax error");
  } catch (const EKELMAREngineError& e) {
    EXPECT_STREQ(e.what(), "KELMAR Engine Error # 11949 SQL - syntax error");
  }
}

TEST_F(ErrorsTest, CatalogueTextIsCutAt127ButPrefixIsNot) {
  const std::string longName = "/" + std::string(200, 'd') + "/T.DAT";
  try {
    RaiseEngineError(errReadFile, longName);
  } catch (const EKELMAREngineError& e) {
    // The fixed words take 29 characters, so 98 of the name's 207 fit into the 127. The cut falls
    // inside the run of d's.
    const std::string text = ("Error reading from data file " + longName).substr(0, 127);
    EXPECT_EQ(e.Errors()[0].Message, text);
    // The 27 characters of prefix come on top of the 127, giving 154 in all.
    EXPECT_EQ(std::string(e.what()), "KELMAR Engine Error # 9217 " + text);
  }
  EXPECT_EQ(GetLastErrorName(1), longName);  // the context keeps the whole name
}

TEST_F(ErrorsTest, ContextNamesAreKeptToAtMost255Characters) {
  // Longer than the limit by 45, and passed in all four positions so that each slot's cut is
  // checked separately.
  const std::string name(300, 'n');
  EXPECT_THROW(RaiseEngineError(errInvalidField, name, name, name, name), EKELMAREngineError);
  EXPECT_EQ(GetLastErrorName(0), name.substr(0, 255));
  EXPECT_EQ(GetLastErrorName(1), name.substr(0, 255));
  EXPECT_EQ(GetLastErrorName(2), name.substr(0, 255));
  EXPECT_EQ(ErrorContext().ExtraText, name.substr(0, 255));
}

TEST_F(ErrorsTest, NotInitializedLeavesTheContextAlone) {
  FillContext();
  // A different code from the one raised below, so an overwritten context would be noticed.
  ErrorContext().Code = errRecordLocked;
  try {
    // With this code raising does not refill the context: the earlier error stays readable, and
    // the names passed here are dropped.
    RaiseEngineError(errNotInitialized, "other.DAT", "Other");
    FAIL() << "no exception";
  } catch (const EKELMAREngineError& e) {
    EXPECT_STREQ(e.what(), "KELMAR Engine Error # 10758 KELMAR engine not initialized");
    EXPECT_EQ(e.ErrorCode(), errNotInitialized);
  }
  EXPECT_EQ(GetLastEngineError(), errRecordLocked);
  EXPECT_EQ(GetLastErrorName(1), kFile);
  EXPECT_EQ(GetLastErrorName(0), "Caption");
  EXPECT_EQ(ErrorContext().OSError, 13);
}

TEST_F(ErrorsTest, ClearEmptiesEverything) {
  FillContext();
  // FillContext does not set the code, so it is given a nonzero value here to make the clearing
  // visible.
  ErrorContext().Code = 9218;
  ClearErrorContext();
  const TErrorContext& context = ErrorContext();
  EXPECT_EQ(context.Code, 0);
  EXPECT_EQ(context.OSError, 0);
  EXPECT_TRUE(context.FileName.empty() && context.FieldName.empty() && context.IndexName.empty() &&
              context.ExtraText.empty());
  // With an empty file name the text just ends after the space that precedes it.
  EXPECT_EQ(GetEngineErrorMessage(1), "Unknown error occurred with data file ");
}

}  // namespace
}  // namespace kelmar
