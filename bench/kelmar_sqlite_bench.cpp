// The engine against SQLite on the same machine, data and durability.
//
// One run measures every workload on both sides and prints, per workload, the
// engine's time, SQLite's time, their ratio (engine / SQLite: below 1 the
// engine is faster) and the peak resident memory of each side. Each workload
// of each side runs in a process of its own (this program started again with
// --role), so that caches start cold in memory terms and the peak memory is
// the workload's own.
//
// Durability is the same on both sides: nothing asks for fsync. The engine
// writes through the page cache without ForceBufferFlush; SQLite runs with
// synchronous=OFF in WAL journal mode, with its default page cache. The
// durable workloads (D2, D8a, D8b) promise on both sides that a change that
// returned survives a power cut: the engine's tables are Durable, SQLite
// runs with synchronous=FULL in its rollback journal mode (DELETE), the one
// that, like the engine's journal, keeps the old bytes beside the database.
//
//   kelmar_sqlite_bench [--records=N] [--large=N] [--dir=PATH] [--keep] [--only=ROLE,...]
//
// --records sets the size of the main table (default 100000), --large the
// size of the range-count table (default 1000000, 0 leaves it out). --only
// runs just the named workloads (roles: lookup lookup2 scan scanid raw range
// fstatus loadlarge ftopic blobw blobr updint updmemo insert dupdint dupdmemo
// dinsert concurrent); the
// bulk load always runs, as every other workload reads its table.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "data_file.h"
#include "kelmar_blob_stream.h"
#include "kelmar_session.h"
#include "kelmar_table.h"

namespace {

using namespace kelmar;
using Clock = std::chrono::steady_clock;

// ---- Options ------------------------------------------------------------------

struct TOptions {
  std::string Role;  // empty: the driver
  // The dispatcher compares this with "k" alone, so any other text, the empty one included, runs
  // the SQLite half of a role that has two halves.
  std::string Side;  // "k" engine, "s" SQLite
  std::string Dir;
  // This count is also part of the file names that KDir and SPath build. A child started with
  // another count looks for other files, which is why CommandFor hands the number on to each
  // child.
  uint32_t Records = 100000;
  uint32_t Large = 1000000;
  bool Keep = false;
  // One concurrent run gives the same value to its readers and its writer. The default 0 lies far
  // in the past: WaitForStart returns at once and TimeLeft is already false, so a reader or writer
  // started by hand without --start measures nothing.
  int64_t StartAt = 0;  // concurrent roles: wall-clock start, nanoseconds
  double Duration = 5.0;
  uint32_t Seed = 1;
  std::string Only;  // comma-separated roles; empty: all
};

// Filled by ParseOptions before anything else runs. Drive changes it once more when no --dir was
// given: it must set Dir before it starts the first child, because the command line of each child
// carries that folder.
TOptions gOpt;

// Returns the text behind "--name=" of the first argument that matches. The flag found is needed
// besides the text, since "--dir=" gives an empty value that would otherwise look like a missing
// option. The "=" belongs to the compared prefix, so a longer option name that merely starts the
// same does not match.
std::string Arg(const char* name, int argc, char** argv, bool& found) {
  const std::string prefix = std::string("--") + name + "=";
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0) {
      found = true;
      return argv[i] + prefix.size();
    }
  }
  found = false;
  return {};
}

void ParseOptions(int argc, char** argv) {
  bool f = false;
  std::string v;
  // Each of these lines assigns v first and then tests f alone, so an absent option keeps the
  // default from TOptions. For the numbers, std::stoul and its relatives throw on text that is no
  // number; main calls this inside its try block and turns that into a message and exit code 1.
  if (v = Arg("role", argc, argv, f); f) gOpt.Role = v;
  if (v = Arg("side", argc, argv, f); f) gOpt.Side = v;
  if (v = Arg("dir", argc, argv, f); f) gOpt.Dir = v;
  if (v = Arg("records", argc, argv, f); f) gOpt.Records = static_cast<uint32_t>(std::stoul(v));
  if (v = Arg("large", argc, argv, f); f) gOpt.Large = static_cast<uint32_t>(std::stoul(v));
  if (v = Arg("start", argc, argv, f); f) gOpt.StartAt = std::stoll(v);
  if (v = Arg("duration", argc, argv, f); f) gOpt.Duration = std::stod(v);
  if (v = Arg("seed", argc, argv, f); f) gOpt.Seed = static_cast<uint32_t>(std::stoul(v));
  if (v = Arg("only", argc, argv, f); f) gOpt.Only = v;
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--keep") == 0) gOpt.Keep = true;
}

// ---- Data ---------------------------------------------------------------------

uint64_t Mix(uint64_t x) {
  // Without this addition an input of 0 would stay 0 through all the shifts and multiplications
  // below. The arithmetic is unsigned and wraps, so the same input gives the same output in each
  // process.
  x += 0x9E3779B97F4A7C15ull;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A repeatable generator: the seed fixes the whole sequence. The two sides of a workload run in
// separate processes and get the same data only because they use the same seed and draw in the
// same order. An added or moved draw on one side changes every later value there.
struct TRandom {
  uint64_t State;
  explicit TRandom(uint64_t seed) : State(seed) {}
  uint64_t Next() { return State = Mix(State); }
  // Gives 0 to n - 1, so callers that want 1 to 10 write 1 + Below(10). n must not be 0, as the
  // remainder would then divide by zero.
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
};

// Memos and BLOB values are views into one block of text made once, so that
// making them costs neither time inside a measurement nor memory.
std::string_view TextPool() {
  // Built on the first call and never changed afterwards, so views into it stay valid for the rest
  // of the process. Below(95) added to the space character gives the codes 32 to 126, the
  // printable ASCII characters.
  static const std::string pool = [] {
    TRandom r(4242);
    std::string text(256 * 1024, ' ');
    for (auto& c : text) c = static_cast<char>(' ' + r.Below(95));
    return text;
  }();
  return pool;
}

std::string_view PoolText(TRandom& r, uint32_t length) {
  const std::string_view pool = TextPool();
  // The length must be smaller than the pool of 262144 bytes, or the bound given to Below becomes
  // 0 or wraps around. For a BLOB of 65536 bytes the start lies between 0 and 196607, so the view
  // always fits.
  return pool.substr(r.Below(static_cast<uint32_t>(pool.size() - length)), length);
}

// Takes two draws from r, first the length and then the place in the pool. Different memos may
// overlap in the pool, which is harmless because the text is only read.
std::string_view MemoText(TRandom& r) { return PoolText(r, 200 + r.Below(3801)); }

struct TTopicRow {
  int32_t Parent = 0, ID = 0, Sequence = 0, Status = 0;
  std::string Topic;
  // Owns nothing: it points into the text pool, so rows can be copied and moved without touching
  // the memo bytes. It is empty when the generator was made without memos.
  std::string_view Memo;
};

// The rows of a table of n topics, made in ID order: parents are spread at
// random over n / 10 + 1 values (so Parent;Sequence order is not the order
// of the slots), Sequence counts within a parent, Status is 1..10, the topic
// is 250 letters starting with a capital, the memo 200..4000 bytes of text.
class TTopicGenerator {
 public:
  // Members are initialised in the order of their declaration, and sequence_ takes its size from
  // parents_, so parents_ has to stay declared before it. With 100000 records there are 10001
  // parents, numbered 0 to 10000.
  TTopicGenerator(uint32_t records, bool memos) : memos_(memos), parents_(records / 10 + 1), sequence_(parents_, 0) {}
  TTopicRow Row(int32_t id) {
    // Each row has a generator of its own, seeded from the ID (ID 1 gives 7936), so parent,
    // status, topic and memo do not depend on the rows made before. Sequence does: it comes from
    // the counters in this object, and both sides must therefore ask for the same IDs in the same
    // order.
    TRandom r(static_cast<uint64_t>(id) * 7919u + 17);
    TTopicRow row;
    row.ID = id;
    row.Parent = static_cast<int32_t>(r.Below(parents_));
    row.Sequence = ++sequence_[static_cast<size_t>(row.Parent)];
    row.Status = 1 + static_cast<int32_t>(r.Below(10));
    row.Topic.resize(250);
    row.Topic[0] = static_cast<char>('A' + r.Below(26));
    for (size_t i = 1; i < row.Topic.size(); ++i) row.Topic[i] = static_cast<char>('a' + r.Below(26));
    // The memo is drawn last, so leaving it out changes none of the other fields of the row.
    if (memos_) row.Memo = MemoText(r);
    return row;
  }
  uint32_t Parents() const { return parents_; }

 private:
  bool memos_;
  uint32_t parents_;
  std::vector<int32_t> sequence_;
};

// Field numbers of the topics table.
enum : uint16_t { fParent = 1, fID = 2, fSequence = 3, fStatus = 4, fTopic = 5, fNotes = 6 };

TFieldDescriptor Field(uint16_t number, std::string name, uint8_t type, uint8_t size = 0, uint8_t subType = estNone) {
  TFieldDescriptor field;
  field.FieldNumber = number;
  field.Name = std::move(name);
  field.Type = type;
  field.Size = size;
  field.SubType = subType;
  return field;
}

TIndexDescriptor Index(std::string name, std::initializer_list<uint16_t> fields, bool unique) {
  TIndexDescriptor index;
  index.Name = std::move(name);
  index.Unique = unique;
  // The order of the numbers in the list becomes the order of the index key, so {fParent,
  // fSequence} sorts by parent first.
  for (uint16_t number : fields) index.FieldNumbers[index.FieldCount++] = number;
  return index;
}

TTableDefinition TopicsDefinition() {
  TTableDefinition d;
  d.Fields = {Field(fParent, "Parent", etInteger),     Field(fID, "ID", etInteger),
              Field(fSequence, "Sequence", etInteger), Field(fStatus, "Status", etInteger),
              Field(fTopic, "Topic", etString, 250),   Field(fNotes, "Notes", etBlob, 0, estMemo)};
  // RangeEngine selects the index by the name ParentTopic, and other workloads ask for the fields
  // "Parent;Sequence", so names and field order must be kept in step with them. LoadSqlite makes
  // the counterparts: the integer primary key and two plain indexes over the same columns. A
  // change here needs the same change there, or the two sides no longer do equal work.
  d.Indexes = {Index("", {fID}, true), Index("ParentTopic", {fParent, fSequence}, false),
               Index("StatusIndex", {fStatus}, false)};
  return d;
}

TTableDefinition BlobsDefinition() {
  TTableDefinition d;
  d.Fields = {Field(1, "ID", etInteger), Field(2, "Data", etBlob)};
  d.Indexes = {Index("", {1}, true)};
  return d;
}

// NewRows also uses this number to place the IDs of the durable inserts behind those of the plain
// ones. The row titles in Drive spell out this count and the ones below as text, so a changed
// constant needs a changed title.
constexpr uint32_t kShared = 20000;    // shared inserts and updates
constexpr uint32_t kDurable = 1000;    // the same, durable
constexpr uint32_t kLookups = 100000;  // point lookups
constexpr uint32_t kBlobCount = 2000;
// Must stay below the size of the text pool, from which PoolText cuts the values.
constexpr uint32_t kBlobSize = 65536;

// The record count in the name keeps the main and the large table apart within one work folder:
// with the defaults they are k100000 and k1000000, and for SQLite s100000.db and s1000000.db.
std::string KDir(uint32_t records) { return gOpt.Dir + "/k" + std::to_string(records); }
std::string SPath(uint32_t records) { return gOpt.Dir + "/s" + std::to_string(records) + ".db"; }

// ---- Results --------------------------------------------------------------------

long PeakKilobytes() {
  // On Linux ru_maxrss is in kilobytes, and for children it is the largest single child that has
  // ended and been waited for, not their sum. Roles start no processes, so for them the figure is
  // their own peak.
  rusage self{}, children{};
  getrusage(RUSAGE_SELF, &self);
  getrusage(RUSAGE_CHILDREN, &children);
  return std::max(self.ru_maxrss, children.ru_maxrss);
}

// What a role prints for the driver: seconds, operations, a check value
// that both sides must agree on, peak memory.
void Report(double seconds, uint64_t operations, uint64_t check) {
  // Finish parses this line with the matching format, so the two must change together. Callers
  // pass Since(start) as an argument, which is worked out before this body runs; neither the
  // printing nor the look at the memory is part of the measured time.
  std::printf("RESULT %.9f %llu %llu %ld\n", seconds, static_cast<unsigned long long>(operations),
              static_cast<unsigned long long>(check), PeakKilobytes());
  std::fflush(stdout);
}

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---- SQLite helpers -------------------------------------------------------------

void Check(int rc, sqlite3* db, const char* what) {
  // SQLITE_ROW and SQLITE_DONE are normal outcomes of a step, not errors. The handle can be null
  // when sqlite3_open could not allocate it; the message then comes from the code alone.
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
}

class TSqlite {
 public:
  explicit TSqlite(const std::string& path, bool durable = false) {
    Check(sqlite3_open(path.c_str(), &db_), db_, "open");
    sqlite3_busy_timeout(db_, 10000);
    Exec(durable ? "PRAGMA journal_mode=DELETE" : "PRAGMA journal_mode=WAL");
    Exec(durable ? "PRAGMA synchronous=FULL" : "PRAGMA synchronous=OFF");
  }
  // sqlite3_close refuses to close while prepared statements exist. Callers declare each
  // TStatement after its TSqlite, so that the statements are destroyed first.
  ~TSqlite() { sqlite3_close(db_); }
  void Exec(const char* sql) {
    char* error = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &error) != SQLITE_OK) {
      // The text is copied before sqlite3_free releases SQLite's buffer, since the exception needs
      // it afterwards.
      std::string message = error ? error : "?";
      sqlite3_free(error);
      throw std::runtime_error(std::string(sql) + ": " + message);
    }
  }
  sqlite3* Db() const { return db_; }

 private:
  sqlite3* db_ = nullptr;
};

// Borrows the connection of a TSqlite, which must outlive it, and owns the prepared statement. The
// usual round is to bind, then Step and read columns, then Reset; Run does the last two for
// statements whose rows are of no interest.
class TStatement {
 public:
  TStatement(TSqlite& db, const char* sql) : db_(db.Db()) {
    Check(sqlite3_prepare_v2(db_, sql, -1, &stmt_, nullptr), db_, sql);
  }
  ~TStatement() { sqlite3_finalize(stmt_); }
  sqlite3_stmt* operator*() const { return stmt_; }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
  // SQLITE_STATIC makes SQLite keep the pointer without copying, so the bytes must live unchanged
  // until the statement has run or the parameter is bound anew. A temporary string passed here
  // would be gone before the step. BindBlob has the same rule.
  void BindText(int i, const std::string& s) {
    sqlite3_bind_text(stmt_, i, s.data(), static_cast<int>(s.size()), SQLITE_STATIC);
  }
  void BindBlob(int i, const void* p, size_t n) { sqlite3_bind_blob(stmt_, i, p, static_cast<int>(n), SQLITE_STATIC); }
  bool Step() {
    int rc = sqlite3_step(stmt_);
    Check(rc, db_, "step");
    return rc == SQLITE_ROW;
  }
  void Run() {
    // Steps until SQLite reports the end; the reset then makes the statement ready for new
    // bindings, which SQLite rejects on a statement that is still in progress. A reset keeps the
    // old bindings, so callers bind every parameter again in each round.
    while (Step()) {
    }
    sqlite3_reset(stmt_);
  }
  void Reset() { sqlite3_reset(stmt_); }
  // Columns are counted from 0, while the parameters of the Bind methods are counted from 1.
  int64_t Int(int i) const { return sqlite3_column_int64(stmt_, i); }
  // Makes a copy, because SQLite's pointer is valid only until the next step or reset. The column
  // must not be NULL, which holds for topic, as every insert here binds it.
  std::string Text(int i) const {
    return std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt_, i)),
                       static_cast<size_t>(sqlite3_column_bytes(stmt_, i)));
  }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// ---- Engine helpers -------------------------------------------------------------

void OpenTable(TKELMARTable& table, const std::string& dir, const char* name, const char* indexFields = nullptr) {
  table.SetDatabaseName(dir + "/");
  table.SetTableName(name);
  // Has to come before Open here. A null leaves the index choice alone; the scan by ID relies on
  // that and is compared with ORDER BY id on the other side.
  if (indexFields) table.SetIndexFieldNames(indexFields);
  table.Open();
}

void WriteMemo(TKELMARTable& table, platform::TField& field, std::string_view text) {
  // Called between BeginAppend or BeginEdit and PostRecord. The stream goes out of scope when this
  // function returns, so it is gone before the caller posts the record. The 64 KB BLOBs are
  // written through here as well.
  auto stream = table.OpenBlobStream(field, platform::TBlobStreamMode::bmWrite);
  stream->WriteBuffer(text.data(), text.size());
}

// ---- 1. Bulk load -----------------------------------------------------------------

void LoadEngine(uint32_t records, bool memos) {
  std::filesystem::create_directories(KDir(records));
  TTopicGenerator gen(records, memos);
  // The first call builds the pool, so it is made before the clock starts; otherwise the first
  // memo would pay for it.
  TextPool();
  auto start = Clock::now();
  DefaultSession().SetActive(true);
  TDataFile file;
  file.SetFileName(KDir(records) + "/Topics.DAT");
  file.SetExclusive(true);
  file.CreateTable(TopicsDefinition());
  file.OpenFile();
  std::vector<uint8_t> record(file.GetRecordSize());
  for (uint32_t id = 1; id <= records; ++id) {
    // Rows are made inside the timed part here and in LoadSqlite, so both times contain the same
    // cost of the generator. The insert workloads differ: they make their rows beforehand.
    TTopicRow row = gen.Row(static_cast<int32_t>(id));
    file.InitRecord(record);
    file.SetFieldValue(fParent, TFieldValue::FromInteger(row.Parent), false, record);
    file.SetFieldValue(fID, TFieldValue::FromInteger(row.ID), false, record);
    file.SetFieldValue(fSequence, TFieldValue::FromInteger(row.Sequence), false, record);
    file.SetFieldValue(fStatus, TFieldValue::FromInteger(row.Status), false, record);
    file.SetFieldValue(fTopic, TFieldValue::FromString(row.Topic), false, record);
    if (!row.Memo.empty()) {
      // Both calls return 0 on success, and the first other code stops the load. The BLOB is
      // opened and written while the record exists only in the buffer, then the record is
      // inserted, and the BLOB is closed after that. Tables without memos skip these steps and
      // keep the field as InitRecord left it.
      uint16_t code = file.OpenBlob(fNotes, record);
      if (code == 0) code = file.WriteBlob(fNotes, record, 0, static_cast<uint32_t>(row.Memo.size()), row.Memo.data());
      if (code != 0) throw std::runtime_error("memo write failed: " + std::to_string(code));
    }
    file.InsertRecord(record, false);
    if (!row.Memo.empty()) (void)file.CloseBlob(fNotes, record);
  }
  // Closing comes before Report so that its cost counts as part of the load.
  file.CloseFile();
  Report(Since(start), records, records);
}

void LoadSqlite(uint32_t records, bool memos) {
  // A database left in a reused work folder would make CREATE TABLE fail.
  std::filesystem::remove(SPath(records));
  TTopicGenerator gen(records, memos);
  TextPool();
  auto start = Clock::now();
  {
    // The enclosing block ends before the clock is read, so closing the connection is part of the
    // load. That matters in WAL mode, where the last connection to close copies the log back into
    // the database file.
    TSqlite db(SPath(records));
    db.Exec(
        "CREATE TABLE topics(id INTEGER PRIMARY KEY, parent INTEGER, sequence INTEGER, status INTEGER, "
        "topic TEXT, notes BLOB)");
    // Both indexes exist before the first row, so each insert maintains them, as the engine's
    // table also has its indexes from the start.
    db.Exec("CREATE INDEX parent_topic ON topics(parent, sequence)");
    db.Exec("CREATE INDEX status_index ON topics(status)");
    // One transaction for all rows; without it every INSERT would commit on its own. The shared
    // and durable insert workloads leave it out on purpose for exactly that cost.
    db.Exec("BEGIN");
    TStatement insert(db, "INSERT INTO topics VALUES(?,?,?,?,?,?)");
    for (uint32_t id = 1; id <= records; ++id) {
      TTopicRow row = gen.Row(static_cast<int32_t>(id));
      insert.Bind(1, row.ID);
      insert.Bind(2, row.Parent);
      insert.Bind(3, row.Sequence);
      insert.Bind(4, row.Status);
      insert.BindText(5, row.Topic);
      if (row.Memo.empty())
        sqlite3_bind_null(*insert, 6);
      else
        insert.BindBlob(6, row.Memo.data(), row.Memo.size());
      insert.Run();
    }
    db.Exec("COMMIT");
  }
  Report(Since(start), records, records);
}

// ---- 3. Point lookups -------------------------------------------------------------

std::vector<int32_t> RandomIds(uint32_t count, uint32_t records, uint64_t seed) {
  TRandom r(seed);
  std::vector<int32_t> ids(count);
  // IDs lie between 1 and records, the range that the loaders fill, so each of them exists. The
  // same ID may come up more than once.
  for (auto& id : ids) id = 1 + static_cast<int32_t>(r.Below(records));
  return ids;
}

void LookupEngine(bool secondCursor) {
  auto ids = RandomIds(kLookups, gOpt.Records, 3);
  TKELMARTable table;
  // With the second variant the table is ordered by Parent;Sequence while the search still goes by
  // ID, so the index in use and the index searched are different ones.
  OpenTable(table, KDir(gOpt.Records), "Topics", secondCursor ? "Parent;Sequence" : nullptr);
  auto& parent = table.FieldNamed("Parent");
  auto& sequence = table.FieldNamed("Sequence");
  auto& status = table.FieldNamed("Status");
  auto& topic = table.FieldNamed("Topic");
  uint64_t check = 0;
  auto start = Clock::now();
  for (int32_t id : ids) {
    if (!table.LocateValues("ID", id, 0)) throw std::runtime_error("lookup missed");
    // The field references were fetched once before the loop and read whatever record the table
    // stands on. Each row adds its three numbers and the length of its topic to the check; topics
    // have 250 letters, so 100000 lookups contribute 25000000 from the lengths alone.
    check += static_cast<uint64_t>(parent.AsInteger() + sequence.AsInteger() + status.AsInteger());
    check += topic.AsString().size();
  }
  Report(Since(start), ids.size(), check);
}

void LookupSqlite() {
  auto ids = RandomIds(kLookups, gOpt.Records, 3);
  TSqlite db(SPath(gOpt.Records));
  TStatement select(db, "SELECT parent, sequence, status, topic FROM topics WHERE id = ?");
  uint64_t check = 0;
  auto start = Clock::now();
  for (int32_t id : ids) {
    select.Bind(1, id);
    if (!select.Step()) throw std::runtime_error("lookup missed");
    check += static_cast<uint64_t>(select.Int(0) + select.Int(1) + select.Int(2));
    check += select.Text(3).size();
    select.Reset();
  }
  Report(Since(start), ids.size(), check);
}

// ---- 4. Ordered scan ----------------------------------------------------------------

void ScanEngine(const char* indexFields) {
  TKELMARTable table;
  OpenTable(table, KDir(gOpt.Records), "Topics", indexFields);
  auto& parent = table.FieldNamed("Parent");
  auto& sequence = table.FieldNamed("Sequence");
  auto& id = table.FieldNamed("ID");
  auto& topic = table.FieldNamed("Topic");
  uint64_t check = 0, count = 0;
  auto start = Clock::now();
  for (table.MoveFirst(); !table.AtEnd(); table.MoveNext()) {
    // Multiplying by 31 makes the check depend on the order of the rows and not just on their
    // content. Leaving the topic length aside, values 5 and 7 give 5 * 31 + 7 = 162, but 222 the
    // other way round. The sum wraps modulo 2^64 in the same way on both sides.
    check = check * 31 + static_cast<uint64_t>(parent.AsInteger() * 7 + sequence.AsInteger() + id.AsInteger());
    check += topic.AsString().size();
    ++count;
  }
  Report(Since(start), count, check);
}

void ScanSqlite(const char* order) {
  TSqlite db(SPath(gOpt.Records));
  // The order is pasted into the statement, so it must be a list of columns. Ordering by parent,
  // sequence leaves no ties among loaded rows, as Sequence counts within a parent; the
  // order-dependent check can therefore be compared with the engine's.
  const std::string sql = std::string("SELECT parent, sequence, id, topic FROM topics ORDER BY ") + order;
  TStatement select(db, sql.c_str());
  uint64_t check = 0, count = 0;
  auto start = Clock::now();
  while (select.Step()) {
    check = check * 31 + static_cast<uint64_t>(select.Int(0) * 7 + select.Int(1) + select.Int(2));
    check += select.Text(3).size();
    ++count;
  }
  Report(Since(start), count, check);
}

// The bytes of the data file's record slots, read straight: the physical limit.
void RawRead() {
  const std::string path = KDir(gOpt.Records) + "/Topics.DAT";
  int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  struct stat st {};
  fstat(fd, &st);
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t sum = 0;
  auto start = Clock::now();
  for (off_t offset = 0; offset < st.st_size;) {
    // pread takes its position from offset, which moves on by what was really read, so a short
    // read is continued where it stopped.
    ssize_t n = ::pread(fd, buffer.data(), buffer.size(), offset);
    if (n <= 0) break;
    sum += buffer[0];
    offset += n;
  }
  double seconds = Since(start);
  ::close(fd);
  // The operations field carries the size of the file in bytes here, which Drive turns into the
  // megabytes of its note.
  Report(seconds, static_cast<uint64_t>(st.st_size), sum > 0 ? 1 : 1);
}

// ---- 5. Range count and indexed filter ---------------------------------------------

constexpr uint32_t kRangeCounts = 200;

void RangeEngine(uint32_t records) {
  DefaultSession().SetActive(true);
  TDataFile file;
  file.SetFileName(KDir(records) + "/Topics.DAT");
  file.OpenFile();
  file.SelectIndexByName("ParentTopic");
  // Must follow the formula of TTopicGenerator. With 100000 records there are 10001 parents and
  // half is 5000; first is drawn from 0 to 5000, so a range such as 5000 to 9999 stays within the
  // existing parents.
  const uint32_t parents = records / 10 + 1, half = parents / 2;
  std::vector<uint8_t> low(file.GetRecordSize()), high(file.GetRecordSize());
  TRandom r(5);
  uint64_t check = 0;
  auto start = Clock::now();
  for (uint32_t i = 0; i < kRangeCounts; ++i) {
    const int32_t first = static_cast<int32_t>(r.Below(parents - half));
    file.SetFieldValue(fParent, TFieldValue::FromInteger(first), false, low);
    file.SetFieldValue(fParent, TFieldValue::FromInteger(first + static_cast<int32_t>(half) - 1), false, high);
    // Only Parent is filled in the two bounds, although the index also has Sequence, so a range
    // covers whole parents like the BETWEEN of RangeSqlite. The buffers are reused, as each round
    // overwrites the same field in both.
    file.SetRange(low, 1, high, 1);
    check += file.GetRecordCount();
  }
  double seconds = Since(start);
  file.CloseFile();
  Report(seconds, kRangeCounts, check);
}

void RangeSqlite(uint32_t records) {
  TSqlite db(SPath(records));
  TStatement count(db, "SELECT COUNT(*) FROM topics WHERE parent BETWEEN ? AND ?");
  const uint32_t parents = records / 10 + 1, half = parents / 2;
  TRandom r(5);
  uint64_t check = 0;
  auto start = Clock::now();
  for (uint32_t i = 0; i < kRangeCounts; ++i) {
    const int32_t first = static_cast<int32_t>(r.Below(parents - half));
    count.Bind(1, first);
    count.Bind(2, first + static_cast<int32_t>(half) - 1);
    count.Step();
    check += static_cast<uint64_t>(count.Int(0));
    count.Reset();
  }
  Report(Since(start), kRangeCounts, check);
}

constexpr uint32_t kFilterCounts = 10;

// A filter of the table object, counted: each round sets the text afresh,
// so that its bitmap is computed again.
void FilterEngine(uint32_t records, const char* text) {
  TKELMARTable table;
  OpenTable(table, KDir(records), "Topics", "Parent;Sequence");
  uint64_t check = 0;
  auto start = Clock::now();
  for (uint32_t i = 0; i < kFilterCounts; ++i) {
    table.SetFilter(text);
    table.SetFiltered(true);
    // The count has to be read while the filter is on; it is compared with the COUNT(*) of the
    // SQLite side.
    check += static_cast<uint64_t>(table.RecordCount());
    table.SetFiltered(false);
    table.SetFilter("");
  }
  Report(Since(start), kFilterCounts, check);
}

void FilterSqlite(uint32_t records, const char* sql) {
  TSqlite db(SPath(records));
  TStatement count(db, sql);
  uint64_t check = 0;
  auto start = Clock::now();
  for (uint32_t i = 0; i < kFilterCounts; ++i) {
    count.Step();
    check += static_cast<uint64_t>(count.Int(0));
    count.Reset();
  }
  Report(Since(start), kFilterCounts, check);
}

// ---- 7. BLOBs -----------------------------------------------------------------------

std::string_view BlobValue(uint32_t i) {
  // Each value has its own seed, so value i is the same in the engine's and in SQLite's writing
  // process. The later reads can thus compare their checks.
  TRandom r(i + 99);
  return PoolText(r, kBlobSize);
}

void BlobWriteEngine() {
  const std::string dir = gOpt.Dir + "/kblobs";
  std::filesystem::create_directories(dir);
  DefaultSession().SetActive(true);
  {
    // The inner block ends the life of this exclusive TDataFile before OpenTable opens the same
    // table below.
    TDataFile file;
    file.SetFileName(dir + "/Blobs.DAT");
    file.SetExclusive(true);
    file.CreateTable(BlobsDefinition());
  }
  std::vector<std::string_view> values(kBlobCount);
  for (uint32_t i = 0; i < kBlobCount; ++i) values[i] = BlobValue(i);
  TKELMARTable table;
  OpenTable(table, dir, "Blobs");
  auto& id = table.FieldNamed("ID");
  auto& data = table.FieldNamed("Data");
  auto start = Clock::now();
  for (uint32_t i = 0; i < kBlobCount; ++i) {
    table.BeginAppend();
    // IDs run from 1 to kBlobCount, the range from which the read workload draws.
    id.SetAsInteger(static_cast<int32_t>(i + 1));
    WriteMemo(table, data, values[i]);
    table.PostRecord();
  }
  Report(Since(start), kBlobCount, kBlobCount);
}

void BlobWriteSqlite() {
  const std::string path = gOpt.Dir + "/sblobs.db";
  std::filesystem::remove(path);
  std::vector<std::string_view> values(kBlobCount);
  for (uint32_t i = 0; i < kBlobCount; ++i) values[i] = BlobValue(i);
  TSqlite db(path);
  db.Exec("CREATE TABLE blobs(id INTEGER PRIMARY KEY, data BLOB)");
  TStatement insert(db, "INSERT INTO blobs VALUES(?, ?)");
  auto start = Clock::now();
  for (uint32_t i = 0; i < kBlobCount; ++i) {
    insert.Bind(1, i + 1);
    insert.BindBlob(2, values[i].data(), values[i].size());
    // No BEGIN surrounds the loop, so every Run is a transaction of its own, just as the engine's
    // side posts each record by itself.
    insert.Run();
  }
  Report(Since(start), kBlobCount, kBlobCount);
}

void BlobReadEngine() {
  auto ids = RandomIds(kBlobCount, kBlobCount, 7);
  TKELMARTable table;
  OpenTable(table, gOpt.Dir + "/kblobs", "Blobs");
  auto& data = table.FieldNamed("Data");
  uint64_t check = 0;
  std::vector<uint8_t> value(kBlobSize);
  auto start = Clock::now();
  for (int32_t id : ids) {
    if (!table.LocateValues("ID", id, 0)) throw std::runtime_error("blob lookup missed");
    auto stream = table.OpenBlobStream(data, platform::TBlobStreamMode::bmRead);
    const size_t n = stream->Read(value.data(), value.size());
    // The check takes the length and the byte in the middle, at 32768 for a full value, so a short
    // read or wrong content shows up without the cost of summing all bytes.
    check += n + value[n / 2];
  }
  Report(Since(start), ids.size(), check);
}

void BlobReadSqlite() {
  auto ids = RandomIds(kBlobCount, kBlobCount, 7);
  TSqlite db(gOpt.Dir + "/sblobs.db");
  TStatement select(db, "SELECT data FROM blobs WHERE id = ?");
  uint64_t check = 0;
  std::vector<uint8_t> value(kBlobSize);
  auto start = Clock::now();
  for (int32_t id : ids) {
    select.Bind(1, id);
    if (!select.Step()) throw std::runtime_error("blob lookup missed");
    const size_t n = static_cast<size_t>(sqlite3_column_bytes(*select, 0));
    // SQLite's pointer ends with the reset below, and the copy also matches the engine's side,
    // which reads into a buffer of its own. The limit keeps the copy within the buffer.
    std::memcpy(value.data(), sqlite3_column_blob(*select, 0), std::min(n, value.size()));
    check += n + value[n / 2];
    select.Reset();
  }
  Report(Since(start), ids.size(), check);
}

// ---- 8. Updates and 2. shared inserts ------------------------------------------------

// The durable roles run fewer changes: each waits for the disk.
bool DurableRole() { return gOpt.Role == "dupdint" || gOpt.Role == "dupdmemo" || gOpt.Role == "dinsert"; }
uint32_t SharedCount() { return DurableRole() ? kDurable : kShared; }
// The durable updates write other values than the updates before them: a
// value that changes nothing may cost nothing.
uint64_t UpdateSeed(uint64_t seed) { return DurableRole() ? seed + 1000 : seed; }

void UpdateEngine(bool memo) {
  // Hides the constant of the same name, so the loops below follow the role: 1000 changes in a
  // durable role, 20000 otherwise.
  const uint32_t kShared = SharedCount();
  auto ids = RandomIds(kShared, gOpt.Records, UpdateSeed(memo ? 11 : 13));
  TRandom r(UpdateSeed(memo ? 17 : 19));
  // Memo texts are picked before the clock starts. The Status variant draws nothing here and takes
  // its values from r inside the loop, in the same order on both sides.
  std::vector<std::string_view> memos;
  if (memo)
    for (uint32_t i = 0; i < kShared; ++i) memos.push_back(MemoText(r));
  TKELMARTable table;
  OpenTable(table, KDir(gOpt.Records), "Topics");
  table.SetDurable(DurableRole());
  auto& status = table.FieldNamed("Status");
  auto& notes = table.FieldNamed("Notes");
  auto start = Clock::now();
  for (uint32_t i = 0; i < kShared; ++i) {
    // The search must come first, as BeginEdit works on the record where the table stands. The new
    // value then goes in between BeginEdit and PostRecord.
    if (!table.LocateValues("ID", ids[i], 0)) throw std::runtime_error("update lookup missed");
    table.BeginEdit();
    if (memo)
      WriteMemo(table, notes, memos[i]);
    else
      status.SetAsInteger(1 + static_cast<int32_t>(r.Below(10)));
    table.PostRecord();
  }
  Report(Since(start), kShared, kShared);
}

void UpdateSqlite(bool memo) {
  const uint32_t kShared = SharedCount();
  auto ids = RandomIds(kShared, gOpt.Records, UpdateSeed(memo ? 11 : 13));
  TRandom r(UpdateSeed(memo ? 17 : 19));
  std::vector<std::string_view> memos;
  if (memo)
    for (uint32_t i = 0; i < kShared; ++i) memos.push_back(MemoText(r));
  TSqlite db(SPath(gOpt.Records), DurableRole());
  TStatement update(db,
                    memo ? "UPDATE topics SET notes = ? WHERE id = ?" : "UPDATE topics SET status = ? WHERE id = ?");
  auto start = Clock::now();
  for (uint32_t i = 0; i < kShared; ++i) {
    if (memo)
      update.BindBlob(1, memos[i].data(), memos[i].size());
    else
      update.Bind(1, 1 + static_cast<int32_t>(r.Below(10)));
    update.Bind(2, ids[i]);
    update.Run();
    // An UPDATE that finds no row is no error for SQLite, so the number of changed rows is tested
    // instead. This is the counterpart of the failed lookup in UpdateEngine.
    if (sqlite3_changes(db.Db()) != 1) throw std::runtime_error("update missed");
  }
  Report(Since(start), kShared, kShared);
}

// New rows after the loaded ones, made by the same generator.
// The durable inserts come after the others.
std::vector<TTopicRow> NewRows() {
  // A new generator starts its Sequence counters at zero again, hence the large number added
  // below: a Sequence of 3 becomes 1000003. Given the same record count, it spreads the rows over
  // the same parents as the load.
  TTopicGenerator gen(gOpt.Records, true);
  std::vector<TTopicRow> rows;
  const uint32_t first = DurableRole() ? kShared : 0;
  for (uint32_t i = first + 1; i <= first + SharedCount(); ++i) {
    // With 100000 loaded records the plain inserts get the IDs 100001 to 120000 and the durable
    // ones 120001 to 121000. They never meet in the unique ID index, and the durable role also
    // works when the plain one was not run.
    TTopicRow row = gen.Row(static_cast<int32_t>(gOpt.Records + i));
    row.Sequence += 1000000;  // after every loaded sequence of its parent
    rows.push_back(std::move(row));
  }
  return rows;
}

void InsertEngine() {
  auto rows = NewRows();
  TKELMARTable table;
  OpenTable(table, KDir(gOpt.Records), "Topics");
  table.SetDurable(DurableRole());
  auto& parent = table.FieldNamed("Parent");
  auto& id = table.FieldNamed("ID");
  auto& sequence = table.FieldNamed("Sequence");
  auto& status = table.FieldNamed("Status");
  auto& topic = table.FieldNamed("Topic");
  auto& notes = table.FieldNamed("Notes");
  auto start = Clock::now();
  for (const TTopicRow& row : rows) {
    table.BeginAppend();
    parent.SetAsInteger(row.Parent);
    id.SetAsInteger(row.ID);
    sequence.SetAsInteger(row.Sequence);
    status.SetAsInteger(row.Status);
    topic.SetAsString(row.Topic);
    WriteMemo(table, notes, row.Memo);
    table.PostRecord();
  }
  Report(Since(start), rows.size(), rows.size());
}

void InsertSqlite() {
  auto rows = NewRows();
  TSqlite db(SPath(gOpt.Records), DurableRole());
  TStatement insert(db, "INSERT INTO topics VALUES(?,?,?,?,?,?)");
  auto start = Clock::now();
  for (const TTopicRow& row : rows) {
    insert.Bind(1, row.ID);
    insert.Bind(2, row.Parent);
    insert.Bind(3, row.Sequence);
    insert.Bind(4, row.Status);
    insert.BindText(5, row.Topic);
    insert.BindBlob(6, row.Memo.data(), row.Memo.size());
    insert.Run();
  }
  Report(Since(start), rows.size(), rows.size());
}

// ---- 9. Readers and a writer ------------------------------------------------------------

int64_t WallNanos() {
  // The wall clock is used because the start time is agreed between processes, and the standard
  // promises no common zero point for steady_clock. Durations are still measured with
  // steady_clock.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Returns at once if the moment has passed. A process that was slow to open its table then starts
// late but still stops with the others, since TimeLeft counts from StartAt and not from its own
// start.
void WaitForStart() {
  while (WallNanos() < gOpt.StartAt) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

bool TimeLeft() { return WallNanos() < gOpt.StartAt + static_cast<int64_t>(gOpt.Duration * 1e9); }

void ReaderEngine() {
  TKELMARTable table;
  OpenTable(table, KDir(gOpt.Records), "Topics");
  table.SetDurable(DurableRole());
  auto& parent = table.FieldNamed("Parent");
  auto& sequence = table.FieldNamed("Sequence");
  auto& status = table.FieldNamed("Status");
  auto& topic = table.FieldNamed("Topic");
  uint64_t count = 0, check = 0;
  WaitForStart();
  auto start = Clock::now();
  // The clock is looked at once per 1000 records, so that its cost does not weigh on every record;
  // a reader may run over the end by part of such a block. After the last record the table is read
  // again from the first, until the time is up.
  while (TimeLeft()) {
    table.MoveFirst();
    for (int i = 0; i < 1000 && !table.AtEnd(); ++i, table.MoveNext()) {
      check += static_cast<uint64_t>(parent.AsInteger() + sequence.AsInteger() + status.AsInteger());
      check += topic.AsString().size();
      ++count;
    }
    while (!table.AtEnd() && TimeLeft()) {
      for (int i = 0; i < 1000 && !table.AtEnd(); ++i, table.MoveNext()) {
        check += static_cast<uint64_t>(parent.AsInteger() + sequence.AsInteger() + status.AsInteger());
        check += topic.AsString().size();
        ++count;
      }
    }
  }
  Report(Since(start), count, check);
}

void ReaderSqlite() {
  TSqlite db(SPath(gOpt.Records));
  TStatement select(db, "SELECT parent, sequence, status, topic FROM topics ORDER BY id");
  uint64_t count = 0, check = 0;
  WaitForStart();
  auto start = Clock::now();
  while (TimeLeft()) {
    bool more = true;
    while (TimeLeft() && more) {
      for (int i = 0; i < 1000; ++i) {
        if (!(more = select.Step())) break;
        check += static_cast<uint64_t>(select.Int(0) + select.Int(1) + select.Int(2));
        check += select.Text(3).size();
        ++count;
      }
    }
    // Starts the query anew for the next pass and ends its read transaction. In WAL mode one pass
    // sees the database as it was when the pass began; changes the writer commits meanwhile become
    // visible with the next one.
    select.Reset();
  }
  Report(Since(start), count, check);
}

void WriterEngine() {
  TKELMARTable table;
  OpenTable(table, KDir(gOpt.Records), "Topics");
  auto& status = table.FieldNamed("Status");
  TRandom r(23);
  uint64_t count = 0;
  WaitForStart();
  auto start = Clock::now();
  while (TimeLeft()) {
    if (!table.LocateValues("ID", 1 + static_cast<int32_t>(r.Below(gOpt.Records)), 0))
      throw std::runtime_error("writer lookup missed");
    table.BeginEdit();
    status.SetAsInteger(1 + static_cast<int32_t>(r.Below(10)));
    table.PostRecord();
    ++count;
  }
  // The work is bounded by time, so the number of updates is the result. There is no value both
  // sides could agree on, and the check is a plain 0.
  Report(Since(start), count, 0);
}

void WriterSqlite() {
  TSqlite db(SPath(gOpt.Records), DurableRole());
  TStatement update(db, "UPDATE topics SET status = ? WHERE id = ?");
  TRandom r(23);
  uint64_t count = 0;
  WaitForStart();
  auto start = Clock::now();
  while (TimeLeft()) {
    update.Bind(1, 1 + static_cast<int32_t>(r.Below(10)));
    update.Bind(2, 1 + static_cast<int32_t>(r.Below(gOpt.Records)));
    update.Run();
    ++count;
  }
  Report(Since(start), count, 0);
}

// ---- Driver ----------------------------------------------------------------------------

struct TResult {
  double Seconds = 0;
  uint64_t Operations = 0;
  uint64_t Check = 0;
  long PeakKB = 0;
};

std::string SelfPath() {
  std::vector<char> path(4096);
  // The link names the running program whatever the current folder or argv[0] is. readlink adds no
  // terminating zero, so the string is built from the returned length.
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0) throw std::runtime_error("cannot find the program's own path");
  return std::string(path.data(), static_cast<size_t>(n));
}

// Children learn nothing except what stands in this line. An option that a role reads must be
// added here or passed in extra, as the concurrent run does with --start and --duration; otherwise
// the child works with the default.
std::string CommandFor(const std::string& role, const std::string& side, const std::string& extra = {}) {
  return SelfPath() + " --role=" + role + " --side=" + side + " --dir=" + gOpt.Dir +
         " --records=" + std::to_string(gOpt.Records) + " --large=" + std::to_string(gOpt.Large) + extra;
}

// Returns as soon as the child is started, so several can run side by side. Each pipe must go to
// Finish, which reads it and waits for the process.
FILE* Start(const std::string& command) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot start " + command);
  return pipe;
}

TResult Finish(FILE* pipe, const std::string& what) {
  TResult result;
  bool found = false;
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) {
    unsigned long long ops = 0, check = 0;
    // All four values must match for the line to count as the result. Any other output of the
    // child is passed on to stderr, where it does not disturb the table on stdout.
    if (std::sscanf(line, "RESULT %lf %llu %llu %ld", &result.Seconds, &ops, &check, &result.PeakKB) == 4) {
      result.Operations = ops;
      result.Check = check;
      found = true;
    } else {
      std::fputs(line, stderr);
    }
  }
  // pclose stands first in the condition, so the child is waited for even when no result line
  // came. It gives the exit status, which is not 0 when main caught an exception.
  if (pclose(pipe) != 0 || !found) throw std::runtime_error(what + " failed");
  return result;
}

TResult RunRole(const std::string& role, const std::string& side) {
  return Finish(Start(CommandFor(role, side)), role + "/" + side);
}

struct TRow {
  std::string Name;
  std::string Role;
  TResult Engine, Sqlite;
  bool Rate = false;  // a throughput (operations per second), not a time
  std::string Note;
};

// Rows that may be looked up later: the raw read takes the times of the two scans from here.
std::vector<TRow> gRows;

std::string Pretty(double seconds) {
  char text[32];
  if (seconds < 1e-3)
    std::snprintf(text, sizeof text, "%.1f us", seconds * 1e6);
  else if (seconds < 1)
    std::snprintf(text, sizeof text, "%.1f ms", seconds * 1e3);
  else
    std::snprintf(text, sizeof text, "%.2f s", seconds);
  return text;
}

void PrintRow(const TRow& row) {
  char line[512];
  if (row.Rate) {
    // For a throughput the division is turned round, so that below 1 still means the engine is
    // faster: 200000/s against SQLite's 100000/s gives 0.50.
    const double e = row.Engine.Operations / row.Engine.Seconds, s = row.Sqlite.Operations / row.Sqlite.Seconds;
    std::snprintf(line, sizeof line, "| %-44s | %12.0f/s | %12.0f/s | %6.2f | %6.1f | %6.1f |%s", row.Name.c_str(), e,
                  s, s / e, row.Engine.PeakKB / 1024.0, row.Sqlite.PeakKB / 1024.0, row.Note.c_str());
  } else {
    std::snprintf(line, sizeof line, "| %-44s | %14s | %14s | %6.2f | %6.1f | %6.1f |%s", row.Name.c_str(),
                  Pretty(row.Engine.Seconds).c_str(), Pretty(row.Sqlite.Seconds).c_str(),
                  row.Engine.Seconds / row.Sqlite.Seconds, row.Engine.PeakKB / 1024.0, row.Sqlite.PeakKB / 1024.0,
                  row.Note.c_str());
  }
  std::puts(line);
  std::fflush(stdout);
}

// Workloads that change nothing run three times on each side, in turn, and
// keep each side's fastest run: the machine may be busy with other work.
constexpr int kReadRepeats = 3;

void KeepFaster(TResult& best, const TResult& next) {
  // Replaces the result as a whole, so the memory and the check in the table belong to the run
  // whose time is shown.
  if (next.Seconds < best.Seconds) best = next;
}

bool Selected(const std::string& role) {
  const auto named = [](const std::string& r) {
    // The commas on both sides make the search match whole names, so --only=scanid does not select
    // scan.
    return ("," + gOpt.Only + ",").find("," + r + ",") != std::string::npos;
  };
  if (gOpt.Only.empty() || role == "load") return true;
  return named(role) || (role == "blobw" && named("blobr"));  // the reads read what the writes stored
}

// Repeats above 1 suit only workloads that leave the data alone: a second insert run, for example,
// would bring the same IDs into a unique index again. Differing checks do not stop the benchmark
// but appear in the note of the row.
void Measure(const std::string& name, const std::string& role, bool compareChecks = true, int repeats = 1) {
  if (!Selected(role)) return;
  TRow row;
  row.Name = name;
  row.Role = role;
  row.Engine = RunRole(role, "k");
  row.Sqlite = RunRole(role, "s");
  for (int i = 1; i < repeats; ++i) {
    KeepFaster(row.Engine, RunRole(role, "k"));
    KeepFaster(row.Sqlite, RunRole(role, "s"));
  }
  if (compareChecks && row.Engine.Check != row.Sqlite.Check)
    row.Note = " results differ: " + std::to_string(row.Engine.Check) + " / " + std::to_string(row.Sqlite.Check);
  PrintRow(row);
  gRows.push_back(row);
}

TResult Concurrent(const std::string& side, TResult& writer) {
  // The start lies 1.5 seconds ahead, in nanoseconds.
  const int64_t startAt = WallNanos() + 1500000000;  // time for every process to open its table
  const std::string extra = " --start=" + std::to_string(startAt) + " --duration=" + std::to_string(gOpt.Duration);
  std::vector<FILE*> readers;
  for (int i = 0; i < 4; ++i) readers.push_back(Start(CommandFor("reader", side, extra)));
  FILE* writerPipe = Start(CommandFor("writer", side, extra));
  TResult total;
  // All processes are running before the first pipe is read. Reading them one after the other is
  // enough, because each child prints just one short line at its end and cannot block on a full
  // pipe. Records are added up, while the memory is that of the largest reader, not the sum.
  for (FILE* pipe : readers) {
    TResult r = Finish(pipe, "reader/" + side);
    total.Operations += r.Operations;
    total.Seconds = std::max(total.Seconds, r.Seconds);
    total.PeakKB = std::max(total.PeakKB, r.PeakKB);
  }
  writer = Finish(writerPipe, "writer/" + side);
  // Throughput of the four together: records over the common duration.
  total.Seconds = gOpt.Duration;
  return total;
}

void Drive() {
  bool madeDir = false;
  if (gOpt.Dir.empty()) {
    // mkdtemp writes the final name into this array, so it cannot be a string literal. A folder
    // made here is removed at the end unless --keep is given; one named with --dir is left in
    // place.
    char pattern[] = "/tmp/kelmar-bench-XXXXXX";
    if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a work folder");
    gOpt.Dir = pattern;
    madeDir = true;
  }
  std::printf(
      "KELMAR against SQLite %s (journal_mode=WAL, synchronous=OFF, default page cache), %u records, "
      "work folder %s\n",
      sqlite3_libversion(), gOpt.Records, gOpt.Dir.c_str());
  std::printf(
      "ratio = engine / SQLite time (below 1: the engine is faster); workloads that change nothing: "
      "fastest of %d runs; peak memory in MB per process (baseline %.1f MB)\n\n",
      kReadRepeats, RunRole("idle", "k").PeakKB / 1024.0);
  std::puts(
      "| workload                                     |         KELMAR |         SQLite |  ratio | K MB   | S MB   |");
  std::puts(
      "|----------------------------------------------|----------------|----------------|--------|--------|--------|");
  const std::string n = std::to_string(gOpt.Records);
  // The order of the calls matters. The load creates the table that the others open, the read
  // workloads follow while it still holds just the loaded rows, and the updates and inserts that
  // change it come after them.
  Measure("1. bulk load, " + n, "load");
  Measure("3. point lookups, 100000 by ID", "lookup", true, kReadRepeats);
  Measure("3b. the same, Parent;Sequence current", "lookup2", false, kReadRepeats);
  Measure("4. ordered scan, Parent;Sequence", "scan", true, kReadRepeats);
  Measure("4b. scan in ID (= slot) order", "scanid", true, kReadRepeats);
  if (Selected("raw")) {
    TRow raw;
    raw.Name = "4c. pread of the whole .DAT (1 MB reads)";
    raw.Engine = RunRole("raw", "k");
    for (int i = 1; i < kReadRepeats; ++i) KeepFaster(raw.Engine, RunRole("raw", "k"));
    // This read has no SQLite side. Copying the engine's result fills those columns, and the ratio
    // shows as 1.00.
    raw.Sqlite = raw.Engine;
    const auto scanSeconds = [](const char* role) {
      for (const TRow& r : gRows)
        if (r.Role == role) return r.Engine.Seconds;
      // A scan left out by --only has no row, and its quotient in the note is then 0.0.
      return 0.0;
    };
    char note[160];
    std::snprintf(note, sizeof note, " scan / pread: %.1f (4), %.1f (4b); %.1f MB",
                  scanSeconds("scan") / raw.Engine.Seconds, scanSeconds("scanid") / raw.Engine.Seconds,
                  raw.Engine.Operations / 1048576.0);
    raw.Note = note;
    PrintRow(raw);
    gRows.push_back(raw);
  }
  Measure("5. range count, half the keys (x200)", "range", true, kReadRepeats);
  Measure("5b. filter Status > 5, count (x10)", "fstatus", true, kReadRepeats);
  // The two large reads stand inside this block because they need the table that this load
  // creates.
  if (gOpt.Large > 0 && Selected("loadlarge")) {
    TRow load;
    load.Name = "1M. bulk load, " + std::to_string(gOpt.Large) + ", no memos";
    load.Engine = RunRole("loadlarge", "k");
    load.Sqlite = RunRole("loadlarge", "s");
    PrintRow(load);
    Measure("5L. range count at " + std::to_string(gOpt.Large) + " (x200)", "rangelarge", true, kReadRepeats);
    Measure("5bL. filter Status > 5 at " + std::to_string(gOpt.Large) + " (x10)", "fstatuslarge", true, kReadRepeats);
  }
  Measure("6. filter Topic = 'K*', no index (x10)", "ftopic", true, kReadRepeats);
  Measure("7w. BLOB writes, 2000 x 64 KB, shared", "blobw");
  Measure("7r. BLOB reads, 2000 x 64 KB", "blobr", true, kReadRepeats);
  Measure("8a. 20000 updates of Status, shared", "updint");
  Measure("8b. 20000 updates of the memo, shared", "updmemo");
  Measure("2. 20000 shared inserts", "insert");
  Measure("D8a. 1000 durable updates of Status", "dupdint");
  Measure("D8b. 1000 durable updates of the memo", "dupdmemo");
  Measure("D2. 1000 durable inserts", "dinsert");
  if (Selected("concurrent")) {
    TRow row;
    row.Name = "9. 4 readers + 1 writer, records read/s";
    TResult engineWriter, sqliteWriter;
    row.Engine = Concurrent("k", engineWriter);
    row.Sqlite = Concurrent("s", sqliteWriter);
    row.Rate = true;
    char note[160];
    // The table has one throughput per side, used for the readers, so the speed of the writer goes
    // into the note.
    std::snprintf(note, sizeof note, " writer: %.0f/s K, %.0f/s S", engineWriter.Operations / engineWriter.Seconds,
                  sqliteWriter.Operations / sqliteWriter.Seconds);
    row.Note = note;
    PrintRow(row);
  }
  if (madeDir && !gOpt.Keep) std::filesystem::remove_all(gOpt.Dir);
}

void RunChild() {
  const bool k = gOpt.Side == "k";
  // A new workload needs a branch in this chain and a call in Drive. The names must agree, as an
  // unknown one ends the child with an error, which Finish reports as a failed run.
  const std::string& role = gOpt.Role;
  if (role == "idle") {
    Report(0, 0, 0);
  } else if (role == "load") {
    k ? LoadEngine(gOpt.Records, true) : LoadSqlite(gOpt.Records, true);
  } else if (role == "loadlarge") {
    k ? LoadEngine(gOpt.Large, false) : LoadSqlite(gOpt.Large, false);
  } else if (role == "lookup") {
    k ? LookupEngine(false) : LookupSqlite();
  } else if (role == "lookup2") {
    k ? LookupEngine(true) : LookupSqlite();
  } else if (role == "scan") {
    k ? ScanEngine("Parent;Sequence") : ScanSqlite("parent, sequence");
  } else if (role == "scanid") {
    k ? ScanEngine(nullptr) : ScanSqlite("id");
  } else if (role == "raw") {
    RawRead();
  } else if (role == "range") {
    k ? RangeEngine(gOpt.Records) : RangeSqlite(gOpt.Records);
  } else if (role == "rangelarge") {
    k ? RangeEngine(gOpt.Large) : RangeSqlite(gOpt.Large);
  } else if (role == "fstatus" || role == "fstatuslarge") {
    const uint32_t records = role == "fstatus" ? gOpt.Records : gOpt.Large;
    k ? FilterEngine(records, "Status > 5") : FilterSqlite(records, "SELECT COUNT(*) FROM topics WHERE status > 5");
  } else if (role == "ftopic") {
    // SQLite's LIKE ignores the case of ASCII letters by default. The generator starts every topic
    // with a capital, so no topic begins with a small k and both filters select the same rows,
    // about one in 26.
    k ? FilterEngine(gOpt.Records, "Topic = 'K*'")
      : FilterSqlite(gOpt.Records, "SELECT COUNT(*) FROM topics WHERE topic LIKE 'K%'");
  } else if (role == "blobw") {
    k ? BlobWriteEngine() : BlobWriteSqlite();
  } else if (role == "blobr") {
    k ? BlobReadEngine() : BlobReadSqlite();
  } else if (role == "updint" || role == "dupdint") {
    // The plain and the durable role share one function, which finds out through DurableRole which
    // of the two it is running as. The same holds for the memo updates and the inserts.
    k ? UpdateEngine(false) : UpdateSqlite(false);
  } else if (role == "updmemo" || role == "dupdmemo") {
    k ? UpdateEngine(true) : UpdateSqlite(true);
  } else if (role == "insert" || role == "dinsert") {
    k ? InsertEngine() : InsertSqlite();
  } else if (role == "reader") {
    k ? ReaderEngine() : ReaderSqlite();
  } else if (role == "writer") {
    k ? WriterEngine() : WriterSqlite();
  } else {
    throw std::runtime_error("unknown role " + role);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    ParseOptions(argc, argv);
    if (gOpt.Role.empty())
      Drive();
    else
      RunChild();
    return 0;
  } catch (const std::exception& e) {
    // Goes to stderr because the stdout of a child is the pipe that the driver parses. The role is
    // named in front, so that a message from a child can be told from one of the driver.
    std::fprintf(stderr, "%s%s: %s\n", gOpt.Role.empty() ? "" : "--role=", gOpt.Role.c_str(), e.what());
    return 1;
  }
}
