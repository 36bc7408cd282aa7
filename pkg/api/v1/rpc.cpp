/*
 * Turns gRPC statuses into the client's errors and supplies the fixed ones for undecodable replies
 * and ended streams.
 */
#include "pkg/api/v1/rpc.h"

namespace tarnwick::api::v1 {

std::string CodeName(grpc::StatusCode code) {
  static const char* const names[] = {
      "OK",       "Canceled",           "Unknown", "InvalidArgument", "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",
      "OutOfRange", "Unimplemented", "Internal", "Unavailable", "DataLoss", "Unauthenticated",
  };
  // The code indexes names directly, so their order must follow gRPC's numbering: 5 gives
  // NotFound, 17 falls through to "Code(17)".
  int c = static_cast<int>(code);
  if (c >= 0 && c < static_cast<int>(std::size(names))) return names[c];
  return "Code(" + std::to_string(c) + ")";
}

Error RpcError(const grpc::Status& status) {
  if (status.ok()) return {};
  return Error::Rpc(static_cast<int>(status.error_code()),
                    "rpc error: code = " + CodeName(status.error_code()) + " desc = " + status.error_message());
}

Error UnmarshalError() {
  return RpcError(grpc::Status(grpc::StatusCode::INTERNAL, wire::kUnmarshalFailed));
}

const Error& EndOfStream() {
  // Built on first use and then shared, so the returned reference stays valid between calls.
  static const Error eof = Error::Sentinel("EOF");
  return eof;
}

}  // namespace tarnwick::api::v1
