#pragma once

// Included by every generated service header, before gRPC's: puts the
// traits of wire.h in place of gRPC's for every message a call of ours
// encodes or decodes. Unary calls and handlers go through the MessageLite
// base; stream calls name their message types, listed here.

#include "iam.pb.h"
#include "pkg/api/v1/wire/wire.h"
#include "workflow.pb.h"
#include "workflow_gateway.pb.h"

// Both ends of every stream that a client stub opens.
#define TARNWICK_WIRE_STREAM_TYPES(X)                                                                   \
  X(WorkflowListRequest)                                                                               \
  X(WorkflowListResponse)                                                                              \
  X(WorkflowGatewayLogRequest)                                                                         \
  X(WorkflowGatewayLogResponse)                                                                        \
  X(WorkflowGatewayExecRequest)                                                                        \
  X(WorkflowGatewayExecResponse)                                                                       \
  X(WorkflowGatewayAttachRequest)                                                                      \
  X(WorkflowGatewayAttachResponse)                                                                     \
  X(WorkflowGatewayPortForwardRequest)                                                                 \
  X(WorkflowGatewayPortForwardResponse)                                                                \
  X(PolicyValidateRequest)                                                                             \
  X(PolicyValidateResponse)

namespace grpc {

template <>
class SerializationTraits<::google::protobuf::MessageLite, void> : public ::tarnwick::api::v1::wire::Traits {};

#define TARNWICK_WIRE_TRAITS(T) \
  template <>                   \
  class SerializationTraits<::tarnwick::api::v1::T, void> : public ::tarnwick::api::v1::wire::Traits {};
TARNWICK_WIRE_STREAM_TYPES(TARNWICK_WIRE_TRAITS)
#undef TARNWICK_WIRE_TRAITS

}  // namespace grpc

namespace tarnwick::api::v1::wire {

// Their full names, for a test that every stream of the schema's client
// services is covered.
#define TARNWICK_WIRE_NAME(T) "tarnwick.api.v1." #T,
inline constexpr const char* kStreamTypes[] = {TARNWICK_WIRE_STREAM_TYPES(TARNWICK_WIRE_NAME)};
#undef TARNWICK_WIRE_NAME

}  // namespace tarnwick::api::v1::wire
