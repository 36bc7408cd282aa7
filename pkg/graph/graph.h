#pragma once

// A small directed graph of objects compared by identity, used to check that
// a workflow's jobs, volumes and images form an acyclic order of work.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <typeindex>
#include <utility>
#include <vector>

#include "platform/error/error.h"
#include "platform/hashindex/hashindex.h"

namespace tarnwick::graph {

// An object of any type, by address: two vertices are the same when they
// point at the same object of the same type. The graph never owns them.
class Vertex {
 public:
  template <typename T>
  Vertex(const T* object) : ptr_(object), type_(typeid(T)) {}  // NOLINT(google-explicit-constructor)

  const void* ptr() const { return ptr_; }
  std::type_index type() const { return type_; }

  // The object, when the vertex holds a T; nullptr otherwise.
  template <typename T>
  const T* As() const {
    return type_ == std::type_index(typeid(T)) ? static_cast<const T*>(ptr_) : nullptr;
  }

  friend bool operator==(const Vertex& a, const Vertex& b) { return a.ptr_ == b.ptr_ && a.type_ == b.type_; }

 private:
  const void* ptr_;
  std::type_index type_;
};

using Vertices = std::vector<Vertex>;

// "dag cycles detected"
const Error& ErrCycles();
// "dag vertex not found"
const Error& ErrNotFound();

struct VertexHash {
  size_t operator()(const Vertex& v) const {
    // By address alone: a type's hash would be its name's, hashed anew on
    // every call, and objects of two types rarely share an address.
    // Addresses of records made one after another differ in a few middle
    // bits only: mix them before the table takes its remainder.
    uint64_t h = reinterpret_cast<uintptr_t>(v.ptr());
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    return static_cast<size_t>(h);
  }
};

class DAG {
 public:
  DAG() = default;
  DAG(const DAG&) = delete;
  DAG& operator=(const DAG&) = delete;

  // Makes room for about this many vertices and edges, for a caller that
  // knows the size of what it builds.
  void Reserve(size_t vertices, size_t edges);
  // Adds v with no successors unless it is present.
  void Add(Vertex v);
  // Adds both vertices, then the edge from -> to unless they are the same.
  // The same edge may be stored more than once.
  void AddEdge(Vertex from, Vertex to);

  size_t Length() const;
  // The direct successors of v, or ErrNotFound.
  Result<graph::Vertices> Descendents(Vertex v) const;
  // Every vertex, in no fixed order.
  graph::Vertices Vertices() const;
  bool HasCycles() const;

  // Orders the vertices by in-degree. On a cycle it returns ErrCycles with
  // the vertices placed so far (none when no vertex starts at in-degree 0,
  // the empty graph included).
  std::pair<graph::Vertices, Error> TopographicalSort() const;

 private:
  static constexpr uint32_t kNone = hashindex::Index::kNone;

  uint32_t AddLocked(Vertex v);
  // v's number, or kNone.
  uint32_t Find(const Vertex& v) const;

  // Vertices are numbered in the order they were added; edges too, and
  // each vertex's edges form a list in the order they were added. All of
  // it sits in a few flat arrays, so that a large graph costs no
  // allocation per vertex or edge and searches run over plain arrays.
  mutable std::shared_mutex mutex_;
  // Vertex numbers by hash.
  hashindex::Index index_;
  graph::Vertices vertices_;
  std::vector<uint32_t> first_;  // per vertex: its first edge, or kNone
  std::vector<uint32_t> last_;   // per vertex: its last edge
  std::vector<uint32_t> to_;     // per edge: where it leads
  std::vector<uint32_t> next_;   // per edge: the next edge of its source
};

// An empty graph.
std::unique_ptr<DAG> New();

}  // namespace tarnwick::graph
