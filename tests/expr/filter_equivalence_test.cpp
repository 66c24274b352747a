// Index assistance never changes an answer: over a table of random records,
// with indexes on some fields, generated filters select through the cursor
// exactly the records that evaluating each record on its own selects.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "db_error.h"
#include "filter_test_table.h"

namespace kelmar::filtertest {
namespace {

using platform::foCaseInsensitive;
using platform::foNoPartialCompare;

// Names that differ only in case, or where one begins another as with S, Sm and Smith, are those
// for which the case and partial options change the answer.
const char* const kNames[] = {"Smith", "smith", "SMITH", "Smalley", "Sm",   "S", "Jones",
                              "jones", "Brown", "brown", "Zed",     "Able", "a", "Able Baker"};

// Rows, filters and options draw from one engine, so a seed fixes the whole run for a given
// compiler and library. One draw more or less changes everything generated after it.
class TGenerator {
 public:
  explicit TGenerator(uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1, so n must be at least 1.
  int Pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }
  bool Chance(int percent) { return Pick(100) < percent; }

  // The ranges belong with those in Atom: Qty runs from -20 to 20 and is compared with -22 to 22,
  // so constants also fall outside the data at both ends. Rate is in ten-thousandths, and 2500 is
  // the step of 0.25 used there.
  TRow Row(int i) {
    TRow r;
    r.Label = std::to_string(i);
    if (!Chance(10)) r.Name = kNames[Pick(std::size(kNames))];
    if (!Chance(10)) r.Qty = Pick(41) - 20;
    if (!Chance(15)) r.Active = Chance(50);
    if (!Chance(10)) r.Price = (Pick(21) - 10) * 0.5;
    if (!Chance(10)) r.Small = static_cast<int16_t>(Pick(41) - 20);
    if (!Chance(10)) r.Born = EncodeDate(2023, 1, 1 + Pick(28));
    if (!Chance(10)) r.Stamp = EncodeTimeStamp(EncodeDate(2023, 1, 1 + Pick(28)), Pick(4) * 6 * 3600000);
    if (!Chance(10)) r.Rate = (Pick(41) - 20) * 2500;
    if (!Chance(10)) r.W = static_cast<uint16_t>(Pick(30));
    return r;
  }

  std::string Op() {
    static const char* const ops[] = {"=", "<>", ">", "<", ">=", "<="};
    return ops[Pick(6)];
  }

  std::string Atom() {
    switch (Pick(16)) {
      case 0: return "Qty " + Op() + " " + std::to_string(Pick(45) - 22);
      case 1: return "Small " + Op() + " " + std::to_string(Pick(45) - 22);
      case 2: return "W " + Op() + " " + std::to_string(Pick(32));
      case 3: return "Price " + Op() + " " + std::to_string((Pick(23) - 11) * 0.5);
      case 4: return "Rate " + Op() + " '" + std::to_string((Pick(43) - 21) * 0.25) + "'";
      case 5: return "Born " + Op() + " '1/" + std::to_string(1 + Pick(30)) + "/2023'";
      case 6: return "Stamp " + Op() + " '1/" + std::to_string(1 + Pick(30)) + "/2023" + (Chance(50) ? " 12:00'" : "'");
      case 7: {
        static const char* const fields[] = {"Qty", "Name", "Active", "Price", "Born", "Stamp", "Rate", "W"};
        return std::string(fields[Pick(8)]) + (Chance(50) ? " = NULL" : " <> NULL");
      }
      case 8: return Chance(50) ? "Active" : "Active = " + std::string(Chance(50) ? "True" : "False");
      case 9: return "Active <> " + std::string(Chance(50) ? "True" : "False");
      case 10:
      case 11: {
        static const char* const texts[] = {
            "",           "Smith", "smith", "Sm*", "sm*", "S*", "Jones",
            "Able Baker", "Ab*",   "*",     "Zed", "Z",   "b",  "Smithsonian Institution*"};
        return "Name " + Op() + " '" + texts[Pick(std::size(texts))] + "'";
      }
      case 12:
        return "Name " + std::string(Chance(50) ? "=" : "<>") + " '" + std::string(1, "SsJjBbAaZ"[Pick(9)]) + "*'";
      case 13: {
        static const char* const pairs[] = {"Qty = Small",  "Qty < Small", "Price >= Qty", "Born < Stamp",
                                            "Rate > Price", "Name = Qty",  "Small <> W",   "Born = Stamp"};
        return pairs[Pick(8)];
      }
      case 14: return "Qty " + Op() + " Small";
      default: return "Qty " + Op() + " " + std::to_string(Pick(5) - 2);
    }
  }

  // Depth 0 forces an atom and so ends the recursion; depth 3 allows at most 2 * 2 * 2 = 8 atoms.
  // The parentheses fix the grouping whatever the precedence of AND and OR.
  std::string Condition(int depth) {
    if (depth == 0 || Chance(30)) return Chance(15) ? "NOT " + Atom() : Atom();
    switch (Pick(3)) {
      case 0: return "(" + Condition(depth - 1) + ") AND (" + Condition(depth - 1) + ")";
      case 1: return "(" + Condition(depth - 1) + ") OR (" + Condition(depth - 1) + ")";
      default: return "NOT (" + Condition(depth - 1) + ")";
    }
  }

  platform::TFilterOptions Options() {
    return static_cast<platform::TFilterOptions>((Chance(40) ? foCaseInsensitive : 0) |
                                                 (Chance(20) ? foNoPartialCompare : 0));
  }

 private:
  std::mt19937 rng_;
};

// The records of a table read once, their fields taken from the data file
// once; evaluating a record then costs only the evaluation.
class TRecordCopies final : public TRecordSource {
 public:
  explicit TRecordCopies(TDataFile& file) : file_(file) {
    const uint32_t slots = file.SlotCount();
    // Element 0 stays unused so that record numbers, which start at 1, index the vectors directly.
    // Deleted slots keep their place and are told apart by active_.
    records_.resize(slots + 1);
    active_.assign(slots + 1, false);
    values_.resize(slots + 1);
    for (uint32_t n = 1; n <= slots; ++n) {
      active_[n] = file.RecordSource().ReadRecord(n, records_[n]) == TRecordRead::Active;
      for (uint16_t f = 1; f <= file.GetFieldCount(); ++f) values_[n].push_back(file.GetFieldValue(f, records_[n]));
    }
  }

  uint32_t SlotCount() override { return static_cast<uint32_t>(records_.size() - 1); }
  TRecordRead ReadRecord(uint32_t n, std::vector<uint8_t>& buffer) override {
    buffer = records_[n];
    return active_[n] ? TRecordRead::Active : TRecordRead::Deleted;
  }
  // Ignores the record it is handed and answers for current_, so it may be used only while Passing
  // runs; before that current_ is 0, whose list of values is empty.
  bool GetFieldValue(uint16_t field, std::span<const uint8_t>, std::vector<uint8_t>& value) override {
    const std::optional<TFieldValue>& v = values_[current_][field - 1];
    if (!v) {
      value.clear();
      return false;
    }
    value.assign(v->Bytes().begin(), v->Bytes().end());
    return true;
  }
  int LanguageId() override { return file_.Header().LanguageId; }
  int SortId() override { return file_.Header().SortId; }

  // The records the tree accepts, each evaluated on its own.
  TRecordBitmap Passing(TEvalNode& tree) {
    TRecordBitmap passing(SlotCount());
    // The loop variable is a member because GetFieldValue, which evaluation reaches through *this,
    // reads it to find the record.
    for (current_ = 1; current_ <= SlotCount(); ++current_)
      if (active_[current_] && RecordPasses(tree, *this, records_[current_])) passing.Set(current_);
    return passing;
  }

 private:
  TDataFile& file_;
  std::vector<std::vector<uint8_t>> records_;
  std::vector<bool> active_;
  std::vector<std::vector<std::optional<TFieldValue>>> values_;
  uint32_t current_ = 0;
};

// Runs count generated filters that an index helps with (the others are
// record tests through and through, the same on both sides) and compares
// the cursor's records with those evaluation accepts.
void Compare(TFilterTable& table, TGenerator& gen, int count) {
  TDataFile& file = table.File();
  // The copies are taken once and stay valid because the loop below adds and removes filters but
  // changes no record.
  TRecordCopies copies(file);
  const auto lookup = [&](std::string_view name) { return file.GetFieldDescriptorByName(name); };
  int generated = 0, refused = 0, run = 0;
  while (run < count) {
    const std::string text = gen.Condition(3);
    const platform::TFilterOptions options = gen.Options();
    ++generated;
    std::vector<uint8_t> compiled;
    try {
      compiled = table.Compile(text, options);
    } catch (const platform::EDatabaseError&) {
      ++refused;
      continue;
    } catch (const platform::EConvertError&) {
      ++refused;
      continue;
    }
    // A skipped filter does not count towards run, so the loop goes on until count filters have
    // really been compared.
    if (table.RootAnswer(text, options) == iaRecords) continue;
    ++run;

    // Both sides start from the same compiled bytes, so a difference cannot come from parsing the
    // text twice.
    std::unique_ptr<TEvalNode> plain = BuildEvalTree(compiled, lookup);
    const TRecordBitmap expected = copies.Passing(*plain);
    TFilterHandle handle = 0;
    ASSERT_EQ(file.AddFilter(MakeExpressionFilterFactory(file, compiled), handle), errNone) << text;
    ASSERT_EQ(file.EnableFilter(handle), errNone);
    const TRecordBitmap& visible = file.Cursor().VisibleBitmap();
    // Stops at the first difference, so a failing filter gives one report with its text and not
    // one for each record.
    for (uint32_t n = 1; n <= file.SlotCount(); ++n) {
      if (visible.Test(n) != expected.Test(n)) {
        ADD_FAILURE() << text << " (options " << int(options) << ") differs at record " << n << ": indexed "
                      << visible.Test(n) << ", record by record " << expected.Test(n);
        break;
      }
    }
    EXPECT_EQ(file.GetRecordCount(), expected.Count()) << text;
    // The filter has to go before the next round, whose expected records are worked out from its
    // own filter alone.
    ASSERT_EQ(file.RemoveFilter(handle), errNone);
  }
  // The generator speaks the parser's language, and indexes serve much of it.
  EXPECT_LT(refused, generated / 20);
  // With a count of 300 this needs fewer than 1200 generated filters, since 1200 / 4 is 300 and
  // run must be greater.
  EXPECT_GT(run, generated / 4);
}

// Price, Small and W have no index, so a generated filter can join conditions with an index to
// conditions without one. Name is indexed twice.
std::vector<TIndexDescriptor> SomeIndexes() {
  return {Index("ByName", fName),
          Index("ByNameCI", fName, true),
          Index("ByQty", fQty),
          Index("ByActive", fActive),
          Index("ByStamp", fStamp),
          Index("ByRate", fRate),
          Index("ByBornDown", fBorn, false, true)};
}

void Fill(TFilterTable& table, TGenerator& gen, int count) {
  for (int i = 0; i < count; ++i) table.Insert(gen.Row(i));
  // Some deleted slots, which no filter may show.
  TDataFile& file = table.File();
  file.FirstRecord();
  // For 1400 rows this makes 70 deletions and 70 * 17 = 1190 steps, so the gaps are spread over
  // the table and the walk ends before the last record.
  for (int i = 0; i < count / 20; ++i) {
    file.DeleteRecord(true);
    std::vector<uint8_t> skip(file.GetRecordSize());
    for (int k = 0; k < 17; ++k) file.NextRecord(skip);
  }
}

TEST(FilterEquivalence, IndexesGiveTheRecordsEvaluationGives) {
  TGenerator gen(20240611);
  TFilterTable table(SomeIndexes(), 0, true, true);
  // Filling comes first because Compare copies the records on entry. The filters then continue the
  // random sequence where the rows stopped.
  Fill(table, gen, 1400);
  Compare(table, gen, 300);
}

TEST(FilterEquivalence, WithALanguageDriver) {
  TGenerator gen(77);
  // A language other than 0 can change how text is ordered, so here the indexes on Name and the
  // evaluator must agree on that order as well.
  TFilterTable table(SomeIndexes(), 0x0407, true, true);
  Fill(table, gen, 500);
  Compare(table, gen, 100);
}

}  // namespace
}  // namespace kelmar::filtertest
