#include "pkg/graph/graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace tarnwick::graph {
namespace {

struct Job {
  std::string name;
};
struct Image {};

TEST(DAG, AddAndEdges) {
  auto g = New();
  Job a{"a"}, b{"b"}, c{"c"};
  Image img;
  g->Add(&a);
  g->Add(&a);
  EXPECT_EQ(g->Length(), 1u);

  // AddEdge brings in unknown vertices; a self edge adds the vertex only.
  g->AddEdge(&a, &b);
  g->AddEdge(&a, &b);
  g->AddEdge(&c, &c);
  g->AddEdge(&img, &a);
  EXPECT_EQ(g->Length(), 4u);

  auto da = g->Descendents(&a);
  ASSERT_TRUE(da.ok());
  EXPECT_EQ(*da, (Vertices{&b, &b}));
  EXPECT_TRUE(g->Descendents(&c)->empty());
  EXPECT_EQ(g->Descendents(&img)->at(0).As<Job>(), &a);

  // Identity, not value: an equal copy is another vertex.
  Job a2 = a;
  auto missing = g->Descendents(&a2);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(ErrNotFound()));
  EXPECT_EQ(missing.error().Text(), "dag vertex not found");

  // Same address, other type: another vertex too.
  EXPECT_FALSE(g->Descendents(reinterpret_cast<const Image*>(&a)).ok());

  auto all = g->Vertices();
  EXPECT_EQ(all.size(), 4u);
  EXPECT_NE(std::find(all.begin(), all.end(), Vertex(&img)), all.end());
}

TEST(DAG, HasCycles) {
  Job n[5];
  {
    auto g = New();
    EXPECT_FALSE(g->HasCycles());
  }
  {
    // A diamond with a duplicated edge is no cycle.
    auto g = New();
    g->AddEdge(&n[0], &n[1]);
    g->AddEdge(&n[0], &n[2]);
    g->AddEdge(&n[1], &n[3]);
    g->AddEdge(&n[2], &n[3]);
    g->AddEdge(&n[2], &n[3]);
    EXPECT_FALSE(g->HasCycles());
  }
  {
    auto g = New();
    g->AddEdge(&n[0], &n[1]);
    g->AddEdge(&n[1], &n[0]);
    EXPECT_TRUE(g->HasCycles());
  }
  {
    // Through a chain, entered from a vertex outside it.
    auto g = New();
    g->AddEdge(&n[4], &n[0]);
    g->AddEdge(&n[0], &n[1]);
    g->AddEdge(&n[1], &n[2]);
    g->AddEdge(&n[2], &n[3]);
    g->AddEdge(&n[3], &n[1]);
    EXPECT_TRUE(g->HasCycles());
  }
}

TEST(DAG, LongChainHasNoCycle) {
  std::vector<Job> jobs(100000);
  auto g = New();
  for (size_t i = 1; i < jobs.size(); ++i) g->AddEdge(&jobs[i - 1], &jobs[i]);
  EXPECT_FALSE(g->HasCycles());
  g->AddEdge(&jobs.back(), &jobs.front());
  EXPECT_TRUE(g->HasCycles());
}

TEST(DAG, TopographicalSort) {
  Job n[4];
  {
    auto g = New();
    auto [order, err] = g->TopographicalSort();
    EXPECT_TRUE(err.Is(ErrCycles()));
    EXPECT_TRUE(order.empty());
  }
  {
    auto g = New();
    g->AddEdge(&n[0], &n[1]);
    g->AddEdge(&n[1], &n[2]);
    g->AddEdge(&n[0], &n[2]);
    g->AddEdge(&n[0], &n[2]);
    auto [order, err] = g->TopographicalSort();
    EXPECT_FALSE(err);
    EXPECT_EQ(order, (Vertices{&n[0], &n[1], &n[2]}));
  }
  {
    // Every vertex on the cycle: nothing starts at in-degree 0.
    auto g = New();
    g->AddEdge(&n[0], &n[1]);
    g->AddEdge(&n[1], &n[0]);
    auto [order, err] = g->TopographicalSort();
    EXPECT_EQ(err.Text(), "dag cycles detected");
    EXPECT_TRUE(order.empty());
  }
  {
    // A cycle below a root: the root is placed, the rest is not.
    auto g = New();
    g->AddEdge(&n[3], &n[0]);
    g->AddEdge(&n[0], &n[1]);
    g->AddEdge(&n[1], &n[0]);
    auto [order, err] = g->TopographicalSort();
    EXPECT_TRUE(err.Is(ErrCycles()));
    EXPECT_EQ(order, (Vertices{&n[3]}));
  }
}

}  // namespace
}  // namespace tarnwick::graph
