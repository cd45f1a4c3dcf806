/*
 * Turns a solve's records, one struct per query, into one vector per field, and hands each
 * vector's memory to a numpy array without a copy.
 */
#include "explanation.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "arrays.h"

namespace py = pybind11;

namespace pathclear::python {

Explanation explanation_of(Result&& result) {
  const size_t count = result.records.size();
  std::vector<uint8_t> reason(count);
  std::vector<int32_t> x(count), y(count), mark(count), update(count);
  std::vector<int64_t> line(count), column(count);
  for (size_t i = 0; i < count; ++i) {
    const Record& r = result.records[i];
    reason[i] = static_cast<uint8_t>(r.reason);
    x[i] = r.x;
    y[i] = r.y;
    mark[i] = r.mark;
    update[i] = r.update;
    line[i] = r.line;
    column[i] = r.column;
  }
  Explanation e;
  // The answers already lie in a vector of their own, one byte each, so they skip the loop and are
  // shown as numpy bools; result.answers is given up here.
  e.answer = array_of<uint8_t, bool>(std::move(result.answers));
  e.reason = array_of(std::move(reason));
  e.x = array_of(std::move(x));
  e.y = array_of(std::move(y));
  e.mark = array_of(std::move(mark));
  e.update = array_of(std::move(update));
  e.line = array_of(std::move(line));
  e.column = array_of(std::move(column));
  return e;
}

}  // namespace pathclear::python
