#include "internal/pkg/grpc/grpc.h"

#include "pkg/api/v1/rpc.h"

namespace tarnwick::grpclog {

Decider LogDecider;
MessageProducer LogMessageProducer;

bool OnlyFailures(std::string_view, const Error& err) { return static_cast<bool>(err); }

void ProduceMessage(const logger::CallContext& ctx, std::string_view message, logger::Level level, ::grpc::StatusCode code,
                    const Error& err, const logger::Field& duration) {
  std::vector<logger::Field> fields;
  if (err) fields.push_back(logger::String("error", err.Text()));
  fields.push_back(logger::String("grpc.code", api::v1::CodeName(static_cast<int>(code))));
  fields.push_back(duration);
  logger::GetLogger(ctx)->Log(level, message, fields);
}

void Init() {
  // A set LogDecider marks both hooks as installed, so a decider assigned earlier also keeps Init
  // from setting the producer.
  if (LogDecider) return;
  LogDecider = OnlyFailures;
  LogMessageProducer = ProduceMessage;
}

}  // namespace tarnwick::grpclog
