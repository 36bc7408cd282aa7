#pragma once

// Options of the server's call-logging interceptor. The client keeps them
// from start-up on and never builds an interceptor from them.

#include <grpcpp/grpcpp.h>

#include <functional>
#include <string_view>

#include "internal/pkg/logger/logger.h"
#include "platform/error/error.h"

// Named grpclog, not grpc, so that ::grpc stays visible inside tarnwick.
namespace tarnwick::grpclog {

// Whether a finished call is logged.
using Decider = std::function<bool(std::string_view full_method, const Error& err)>;
// Writes the entry of a finished call.
using MessageProducer = std::function<void(const logger::CallContext& ctx, std::string_view message, logger::Level level,
                                           ::grpc::StatusCode code, const Error& err, const logger::Field& duration)>;

// Empty until Init.
extern Decider LogDecider;
extern MessageProducer LogMessageProducer;

// Only calls that ended with an error.
bool OnlyFailures(std::string_view full_method, const Error& err);
// One entry through the call's logger: the message with "error" (when
// there is one), "grpc.code" and the duration field.
void ProduceMessage(const logger::CallContext& ctx, std::string_view message, logger::Level level, ::grpc::StatusCode code,
                    const Error& err, const logger::Field& duration);

// Start-up; later calls do nothing.
void Init();

}  // namespace tarnwick::grpclog
