#pragma once
// Statements sent together, for a server far away where every round trip costs the link's
// round-trip time: a statement repeated with many rows of values, and a group of single-row
// reads, each as an EXECUTE BLOCK that holds the statement's own text unchanged. Firebird 3
// has no batch interface; a block is one statement, prepared once and executed in one round
// trip. The trace records each block as sent.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "db/error.h"
#include "db/sql_query.h"

namespace kestrane::db {

// A parameter of a repeated statement: its name in the text (without the colon), and the
// type its values are converted to on the way in, as PSQL writes it. "TYPE OF COLUMN
// TMP_PRODUCT.PROD_ID" converts as the statement's own parameter compared with that column
// would, so a value that the statement would refuse is refused the same way.
struct BlockParam {
  std::string name;
  std::string type;
};

// The most text one block carries: Firebird 3 takes statements of up to 64 KB.
inline constexpr std::size_t kMaxBlockText = 65535;

// Runs the statement of `lines` once per row of `rows`, in the order of the rows, with the
// row's values (one per parameter, in the order of `params`) bound to its parameters. As many
// rows as fit go into one block; every full block has the same text, so it is prepared once.
// Nothing is sent for no rows. Inside a transaction the blocks run there; outside one each
// block commits by itself. Throws Error when the parameters of the text are not `params`.
void ExecEachRow(SQLQuery& query, const std::vector<std::string>& lines,
                 const std::vector<BlockParam>& params,
                 const std::vector<std::vector<Value>>& rows);

// The block ExecEachRow sends for `count` rows of `statement` (the runner's text, CR LF after
// each line): the rows' values as input parameters of the types given, A1, B1, A2, B2, ... (one
// letter per parameter, then the row; NAME_1, NAME_2, ... when a parameter of the statement
// has a name of that shape), and the statement's text once, in a loop over the rows (BLOCK_ROW
// from 1 to `count`) that sets the statement's own parameters, as variables, from the row's.
std::string repeatedStatementBlock(const std::string& statement,
                                   const std::vector<BlockParam>& params, std::size_t count);

// The statement a block of repeatedStatementBlock repeats (the runner's text) and how many
// rows it ran; nullopt for any other text. The trace shows the block; this reads it back.
std::optional<std::pair<std::string, std::size_t>> repeatedStatementOf(const std::string& block);

// The statements a block of ExecTogether or ExecEachRow ran, in order (a repeated statement
// once per row); empty for any other text.
std::vector<std::string> statementsRunBy(const std::string& block);

// Statements without parameters run one after the other as one block: each text unchanged,
// inline, or for a statement PSQL cannot hold (one that changes metadata) inside EXECUTE
// STATEMENT '…' with its quotes doubled. One round trip for all of them. Inside a
// transaction the block runs there; outside one it commits by itself, as one. A block that
// fails changes nothing; `failed`, when given, is told which statement failed (its index, or
// the number of statements when the server did not say) before the error is thrown on.
void ExecTogether(SQLQuery& query, const std::vector<std::vector<std::string>>& statements,
                  const std::function<void(std::size_t, const DbError&)>& failed = {});

// The block ExecTogether sends for `statements` (each the runner's text, CR LF after each
// line), and the first line of each statement in it (1 for the block's own first line).
std::string statementsBlock(const std::vector<std::string>& statements,
                            std::vector<std::size_t>* firstLines = nullptr);

// The statements a block of statementsBlock holds, each as the runner's text (EXECUTE
// STATEMENT unwrapped); empty for any other text. The trace shows a block as it was sent; this
// reads it back as the statements it ran.
std::vector<std::string> statementsOfBlock(const std::string& block);

// The one row each of `selects` (one-line SELECT texts) gives, read together: every SELECT's
// text unchanged in one block (more when they do not fit), each followed by INTO its row's
// columns, which take `types` (PSQL types, one per column). A SELECT that gives no row reads
// as nulls; one that gives more than one fails the whole read.
std::vector<std::vector<Value>> ReadSingleRows(SQLQuery& query,
                                               const std::vector<std::string>& selects,
                                               const std::vector<std::string>& types);

// One read of ReadManyRows: a SELECT's text (one line) and the PSQL type of each of its columns.
struct ManyRowRead {
  std::string select;
  std::vector<std::string> types;
};

// The rows each of `reads` gives, read together: every SELECT's text unchanged in one block
// (more when they do not fit), each as FOR <select> INTO its columns DO SUSPEND with the read's
// number (from 1) in READ_NO. Columns of one type are shared by the reads. Values come back as
// ReadStoredRows gives them (text as the bytes the store holds). A failing read fails the whole
// block; read one by one to learn which.
std::vector<std::vector<std::vector<Value>>> ReadManyRows(SQLQuery& query,
                                                          const std::vector<ManyRowRead>& reads);

}  // namespace kestrane::db
