/*
 * Builds a directed graph in flat arrays and answers questions about its order. Add and AddEdge
 * number vertices through AddLocked under the exclusive lock, and the queries read the arrays
 * under a shared one. HasCycles searches depth first, while TopographicalSort repeatedly places
 * vertices whose predecessors are all placed.
 */
#include "pkg/graph/graph.h"

#include <deque>
#include <mutex>

namespace tarnwick::graph {

const Error& ErrCycles() {
  static const Error e = Error::Sentinel("dag cycles detected");
  return e;
}

const Error& ErrNotFound() {
  static const Error e = Error::Sentinel("dag vertex not found");
  return e;
}

std::unique_ptr<DAG> New() { return std::make_unique<DAG>(); }

// Takes no lock itself, so the caller must already hold mutex_.
uint32_t DAG::Find(const Vertex& v) const {
  return index_.Find(VertexHash()(v), [&](uint32_t n) { return vertices_[n] == v; });
}

uint32_t DAG::AddLocked(Vertex v) {
  const size_t hash = VertexHash()(v);
  const uint32_t found = index_.Find(hash, [&](uint32_t n) { return vertices_[n] == v; });
  if (found != kNone) return found;
  const auto n = static_cast<uint32_t>(vertices_.size());
  // The number n must be valid in vertices_, first_ and last_ alike, so all three grow together
  // with the index entry.
  index_.Add(hash, n);
  vertices_.push_back(v);
  first_.push_back(kNone);
  last_.push_back(kNone);
  return n;
}

void DAG::Reserve(size_t vertices, size_t edges) {
  std::unique_lock lock(mutex_);
  index_.Reserve(vertices);
  vertices_.reserve(vertices);
  first_.reserve(vertices);
  last_.reserve(vertices);
  to_.reserve(edges);
  next_.reserve(edges);
}

void DAG::Add(Vertex v) {
  std::unique_lock lock(mutex_);
  AddLocked(v);
}

void DAG::AddEdge(Vertex from, Vertex to) {
  std::unique_lock lock(mutex_);
  // The target is numbered first: in an empty graph, an edge from a to b makes b 0 and a 1.
  uint32_t t = AddLocked(to);
  uint32_t f = AddLocked(from);
  if (f == t) return;
  const auto e = static_cast<uint32_t>(to_.size());
  to_.push_back(t);
  next_.push_back(kNone);
  // Appending at the tail through last_ keeps insertion order without walking the list.
  if (last_[f] == kNone) {
    first_[f] = e;
  } else {
    next_[last_[f]] = e;
  }
  last_[f] = e;
}

size_t DAG::Length() const {
  std::shared_lock lock(mutex_);
  return vertices_.size();
}

Result<graph::Vertices> DAG::Descendents(Vertex v) const {
  std::shared_lock lock(mutex_);
  uint32_t n = Find(v);
  if (n == kNone) return ErrNotFound();
  graph::Vertices out;
  for (uint32_t e = first_[n]; e != kNone; e = next_[e]) out.push_back(vertices_[to_[e]]);
  return out;
}

graph::Vertices DAG::Vertices() const {
  std::shared_lock lock(mutex_);
  return vertices_;
}

bool DAG::HasCycles() const {
  std::shared_lock lock(mutex_);
  // Depth-first with an explicit stack: a long chain of jobs must not run
  // the call stack out. A vertex is in progress while it is on the stack.
  enum : uint8_t { kNew, kInProgress, kDone };
  std::vector<uint8_t> mark(vertices_.size(), kNew);
  struct Frame {
    uint32_t v;
    uint32_t edge;  // the next edge to follow
  };
  std::vector<Frame> stack;
  for (uint32_t root = 0; root < vertices_.size(); ++root) {
    if (mark[root] != kNew) continue;
    mark[root] = kInProgress;
    stack.push_back({root, first_[root]});
    while (!stack.empty()) {
      Frame& f = stack.back();
      if (f.edge == kNone) {
        mark[f.v] = kDone;
        stack.pop_back();
        continue;
      }
      uint32_t s = to_[f.edge];
      // Advance before the push below, which may reallocate the stack and leave f dangling.
      f.edge = next_[f.edge];
      if (mark[s] == kInProgress) return true;
      // Everything reachable from a finished vertex has been searched without finding a cycle, so
      // it is not entered again.
      if (mark[s] == kDone) continue;
      mark[s] = kInProgress;
      stack.push_back({s, first_[s]});
    }
  }
  return false;
}

std::pair<graph::Vertices, Error> DAG::TopographicalSort() const {
  std::shared_lock lock(mutex_);
  std::vector<size_t> inDegree(vertices_.size(), 0);
  // A duplicate edge is counted here each time and subtracted each time below, so the two balance.
  for (uint32_t t : to_) ++inDegree[t];
  std::deque<uint32_t> queue;
  for (uint32_t v = 0; v < vertices_.size(); ++v) {
    if (inDegree[v] == 0) queue.push_back(v);
  }
  if (queue.empty()) return {{}, ErrCycles()};
  graph::Vertices order;
  order.reserve(vertices_.size());
  while (!queue.empty()) {
    uint32_t v = queue.front();
    queue.pop_front();
    order.push_back(vertices_[v]);
    for (uint32_t e = first_[v]; e != kNone; e = next_[e]) {
      if (--inDegree[to_[e]] == 0) queue.push_back(to_[e]);
    }
  }
  // Vertices on or behind a cycle never drop to zero. With edges 3 to 0, 0 to 1 and 1 to 0, vertex
  // 0 starts at 2 and stops at 1, so only 3 is placed.
  if (order.size() != vertices_.size()) return {std::move(order), ErrCycles()};
  return {std::move(order), Error()};
}

}  // namespace tarnwick::graph
