/*
 * Supplies one JSON text as a compile-time constant to two benchmarks: one copies, parses, checks
 * and decodes it in memory, the other puts it in every workflow its fake cluster streams, so both
 * measure the same payload.
 */
#pragma once

// The stored definition both list benchmarks read: 1,680 bytes in the JSON
// print form, three jobs and a volume, as a training pipeline stores it.

namespace tarnwick::bench {

inline constexpr const char* kSpecification =
    R"({"version":"v1","volumes":{"data":{"name":"data","type":"EPHEMERAL","ingress":[{"source":{"uri":"s3://bucket)"
    R"(/datasets/train.tar"},"destination":{"uri":"file:///train.tar"},"policy":{"retry":{"attempts":2}}}],"egress")"
    R"(:[{"source":{"uri":"file:///model.bin"},"destination":{"uri":"s3://bucket/models/model.bin"}}]}},"jobs":{"pr)"
    R"(epare":{"name":"prepare","image":{"uri":"docker://registry.example.com/team/prepare:1.4.2"},"command":["pyth)"
    R"(on3","-m","prepare","--epochs","20","--data","/data/train"],"mounts":{"data":{"location":"/data"}},"cwd":"/w)"
    R"(ork","policy":{"timeout":{"execute":"2h"},"retry":{"attempts":3}},"resource":{"cpu":{"affinity":"CORE","core)"
    R"(s":8,"threads":true},"memory":{"size":"16GiB"},"devices":{"nvidia.com/gpu":1}}},"train":{"name":"train","ima)"
    R"(ge":{"uri":"docker://registry.example.com/team/train:1.4.2"},"command":["python3","-m","train","--epochs","2)"
    R"(0","--data","/data/train"],"mounts":{"data":{"location":"/data"}},"cwd":"/work","requires":["prepare"],"poli)"
    R"(cy":{"timeout":{"execute":"2h"},"retry":{"attempts":3}},"resource":{"cpu":{"affinity":"CORE","cores":8,"thre)"
    R"(ads":true},"memory":{"size":"16GiB"},"devices":{"nvidia.com/gpu":1}},"task_array":{"start":1,"end":8,"concur)"
    R"(rency":4}},"evaluate":{"name":"evaluate","image":{"uri":"docker://registry.example.com/team/evaluate:1.4.2"})"
    R"(,"command":["python3","-m","evaluate","--epochs","20","--data","/data/train"],"mounts":{"data":{"location":")"
    R"(/data"}},"cwd":"/work","requires":["train"],"policy":{"timeout":{"execute":"2h"},"retry":{"attempts":3}},"re)"
    R"(source":{"cpu":{"affinity":"CORE","cores":8,"threads":true},"memory":{"size":"16GiB"},"devices":{"nvidia.com)"
    R"(/gpu":1}},"network":{"isolated":true,"expose_tcp":[8080]}}}})";

}  // namespace tarnwick::bench
