// Reading a problem from a regular file mapped into memory, its chunks parsed side by side.
#ifndef PATHCLEAR_MAPPED_INPUT_H_
#define PATHCLEAR_MAPPED_INPUT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common.h"
#include "input.h"

namespace pathclear {

// Reads a problem in the stages of ProblemReader, header, edges(), then events(), to the
// same tables, from a regular file that it maps into memory and cuts into chunks: threads
// take the chunks in order, count the tokens of each, learn where its integers go from the
// counts of the chunks before it, and parse them side by side. What follows the last
// counted query is not parsed.
//
// It words no message: a stage that meets a fault (a token that is not a 32-bit integer, a
// negative count, a node out of range, too few integers) says so and reads no further, and
// the caller reads the input again with ProblemReader from the start, which finds the first
// fault in input order and words it. It does not check that the edges form a tree.
class MappedReader {
 public:
  // Maps the input on `fd` from its current offset when `fd` is a regular file of at least
  // gates.mapped_from bytes from there, and reads the header; the file offset stays where it
  // is. ready() is false when the input is of another kind or size, cannot be mapped, its
  // header is faulty or the file is too short for the header's counts. Stages share the
  // chunks of gates.chunk_bytes among up to `threads` threads. Requires threads >= 1 and
  // gates.chunk_bytes >= 1.
  MappedReader(int fd, int threads, const SizeGates& gates);
  ~MappedReader();
  MappedReader(const MappedReader&) = delete;
  MappedReader& operator=(const MappedReader&) = delete;

  // True when the input is mapped and its header read: the stages may be run.
  bool ready() const { return map_ != nullptr; }

  // The header's counts. Requires ready().
  const Header& header() const { return header_; }

  // Parses the header's a - 1 edges into `edges`, in input order; false at a fault among
  // them. Requires ready(); call once.
  bool edges(std::vector<Edge>& edges);

  // Parses the updates and the queries into `events`, leaving out the updates that
  // ProblemReader::events() leaves out; false at a fault among them. Requires edges() to
  // have returned true; call once.
  bool events(Events& events);

 private:
  class Map;

  // Parses the integers from number `from` to before `to`, counted among all the tokens of
  // the input, into the tables, taking the chunks from where the integer `from` lies; false
  // at a fault or when the input holds fewer than `to` tokens.
  bool parse(uint64_t from, uint64_t to);

  // Marks chunk i as needed no more, and gives back to the kernel the pages that no chunk
  // still to be parsed can touch.
  void forget_chunk(size_t i);

  std::unique_ptr<Map> map_;  // the mapped input; empty when not ready()
  size_t threads_;            // threads a stage may use
  size_t chunk_bytes_;        // the size of a chunk
  Header header_{};           // the header's counts
  uint64_t updates_from_ = 0;  // the number of the first update's first integer
  uint64_t end_ = 0;           // one past the number of the last query's last integer
  std::vector<std::atomic<uint64_t>> first_token_;  // per chunk, the number of its first
                                                    // token, once known; then one past all
  std::vector<std::atomic<bool>> forgotten_;  // per chunk: needed by no stage any more
  std::mutex forgetting_;     // held while the chunks needed no more are given back
  size_t needed_from_ = 0;    // the first chunk still needed; all before it are not
  size_t given_back_to_ = 0;  // bytes from the start whose pages have been given back
  Edge* edges_to_ = nullptr;        // where the edges go
  Update* updates_to_ = nullptr;    // where the updates go, before they are sifted
  Query* queries_to_ = nullptr;     // where the queries go
};

}  // namespace pathclear

#endif  // PATHCLEAR_MAPPED_INPUT_H_
