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

uint32_t DAG::AddLocked(Vertex v) {
  auto [it, added] = index_.try_emplace(v, static_cast<uint32_t>(vertices_.size()));
  if (added) {
    vertices_.push_back(v);
    successors_.emplace_back();
  }
  return it->second;
}

void DAG::Add(Vertex v) {
  std::unique_lock lock(mutex_);
  AddLocked(v);
}

void DAG::AddEdge(Vertex from, Vertex to) {
  std::unique_lock lock(mutex_);
  uint32_t t = AddLocked(to);
  uint32_t f = AddLocked(from);
  if (f != t) successors_[f].push_back(t);
}

size_t DAG::Length() const {
  std::shared_lock lock(mutex_);
  return vertices_.size();
}

Result<graph::Vertices> DAG::Descendents(Vertex v) const {
  std::shared_lock lock(mutex_);
  auto it = index_.find(v);
  if (it == index_.end()) return ErrNotFound();
  graph::Vertices out;
  out.reserve(successors_[it->second].size());
  for (uint32_t s : successors_[it->second]) out.push_back(vertices_[s]);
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
    size_t next;
  };
  std::vector<Frame> stack;
  for (uint32_t root = 0; root < vertices_.size(); ++root) {
    if (mark[root] != kNew) continue;
    mark[root] = kInProgress;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      Frame& f = stack.back();
      const auto& succ = successors_[f.v];
      if (f.next == succ.size()) {
        mark[f.v] = kDone;
        stack.pop_back();
        continue;
      }
      uint32_t s = succ[f.next++];
      if (mark[s] == kInProgress) return true;
      if (mark[s] == kDone) continue;
      mark[s] = kInProgress;
      stack.push_back({s, 0});
    }
  }
  return false;
}

std::pair<graph::Vertices, Error> DAG::TopographicalSort() const {
  std::shared_lock lock(mutex_);
  std::vector<size_t> inDegree(vertices_.size(), 0);
  for (const auto& succ : successors_) {
    for (uint32_t s : succ) ++inDegree[s];
  }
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
    for (uint32_t s : successors_[v]) {
      if (--inDegree[s] == 0) queue.push_back(s);
    }
  }
  if (order.size() != vertices_.size()) return {std::move(order), ErrCycles()};
  return {std::move(order), Error()};
}

}  // namespace tarnwick::graph
