/*
 * Turns status codes and messages into the Error values that calls and streams report, with both
 * RpcError forms ending in one wording.
 */
#include "pkg/api/v1/rpc.h"

namespace tarnwick::api::v1 {

std::string CodeName(int c) {
  static const char* const names[] = {
      "OK",       "Canceled",           "Unknown", "InvalidArgument", "DeadlineExceeded", "NotFound",
      "AlreadyExists", "PermissionDenied", "ResourceExhausted", "FailedPrecondition", "Aborted",
      "OutOfRange", "Unimplemented", "Internal", "Unavailable", "DataLoss", "Unauthenticated",
  };
  // Names stand in code order, so 5 gives "NotFound"; 17 is past the end and gives "Code(17)".
  if (c >= 0 && c < static_cast<int>(std::size(names))) return names[c];
  return "Code(" + std::to_string(c) + ")";
}

Error RpcError(const wire::WireStatus& status) {
  if (status.code == 0) return {};
  return Error::Rpc(status.code, "rpc error: code = " + CodeName(status.code) + " desc = " + status.message);
}

Error RpcError(const grpc::Status& status) {
  return RpcError(wire::WireStatus{static_cast<int>(status.error_code()), status.error_message()});
}

Error UnmarshalError() {
  return RpcError(grpc::Status(grpc::StatusCode::INTERNAL, wire::kUnmarshalFailed));
}

const Error& EndOfStream() {
  // Built once, on the first call, even when several threads make it together.
  static const Error eof = Error::Sentinel("EOF");
  return eof;
}

}  // namespace tarnwick::api::v1
