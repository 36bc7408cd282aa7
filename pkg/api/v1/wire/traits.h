#pragma once

// Included by every generated service header, before gRPC's: puts the
// traits of wire.h in place of gRPC's for every message a call of ours
// encodes or decodes, and the calls of calls.h in place of gRPC's. Unary
// calls and handlers go through the MessageLite base; stream calls name
// their message types, listed here.

#include "iam.pb.h"
#include "pkg/api/v1/wire/calls.h"
#include "pkg/api/v1/wire/wire.h"
#include "workflow.pb.h"
#include "workflow_gateway.pb.h"

// Every stream that a client stub opens, by its request and reply types.
#define TARNWICK_WIRE_SERVER_STREAMS(X)        \
  X(WorkflowListRequest, WorkflowListResponse) \
  X(WorkflowGatewayLogRequest, WorkflowGatewayLogResponse)
#define TARNWICK_WIRE_BIDI_STREAMS(X)                                      \
  X(WorkflowGatewayExecRequest, WorkflowGatewayExecResponse)               \
  X(WorkflowGatewayAttachRequest, WorkflowGatewayAttachResponse)           \
  X(WorkflowGatewayPortForwardRequest, WorkflowGatewayPortForwardResponse) \
  X(PolicyValidateRequest, PolicyValidateResponse)

namespace grpc {

#define TARNWICK_WIRE_TRAITS(Request, Reply)                                                                   \
  template <>                                                                                                  \
  class SerializationTraits<::tarnwick::api::v1::Request, void> : public ::tarnwick::api::v1::wire::Traits {}; \
  template <>                                                                                                  \
  class SerializationTraits<::tarnwick::api::v1::Reply, void> : public ::tarnwick::api::v1::wire::Traits {};
TARNWICK_WIRE_SERVER_STREAMS(TARNWICK_WIRE_TRAITS)
TARNWICK_WIRE_BIDI_STREAMS(TARNWICK_WIRE_TRAITS)
#undef TARNWICK_WIRE_TRAITS

#define TARNWICK_WIRE_READER_FINISH(Request, Reply) \
  TARNWICK_WIRE_STREAM_FINISH(ClientReader<::tarnwick::api::v1::Reply>)
#define TARNWICK_WIRE_READER_WRITER_FINISH(Request, Reply) \
  TARNWICK_WIRE_STREAM_FINISH(ClientReaderWriter<::tarnwick::api::v1::Request, ::tarnwick::api::v1::Reply>)
TARNWICK_WIRE_SERVER_STREAMS(TARNWICK_WIRE_READER_FINISH)
TARNWICK_WIRE_BIDI_STREAMS(TARNWICK_WIRE_READER_WRITER_FINISH)
#undef TARNWICK_WIRE_READER_FINISH
#undef TARNWICK_WIRE_READER_WRITER_FINISH

}  // namespace grpc

namespace tarnwick::api::v1::wire {

// Their full names, for a test that every stream of the schema's client
// services is covered.
struct StreamTypes {
  const char* request;
  const char* reply;
  bool bidirectional;
};
#define TARNWICK_WIRE_SERVER_STREAM_NAMES(Request, Reply) \
  {"tarnwick.api.v1." #Request, "tarnwick.api.v1." #Reply, false},
#define TARNWICK_WIRE_BIDI_STREAM_NAMES(Request, Reply) {"tarnwick.api.v1." #Request, "tarnwick.api.v1." #Reply, true},
inline constexpr StreamTypes kStreams[] = {TARNWICK_WIRE_SERVER_STREAMS(TARNWICK_WIRE_SERVER_STREAM_NAMES)
                                               TARNWICK_WIRE_BIDI_STREAMS(TARNWICK_WIRE_BIDI_STREAM_NAMES)};
#undef TARNWICK_WIRE_SERVER_STREAM_NAMES
#undef TARNWICK_WIRE_BIDI_STREAM_NAMES

}  // namespace tarnwick::api::v1::wire
