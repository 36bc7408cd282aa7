/*
 * Fills a set of shared error values with gRPC statuses at start-up. Until Init has run, each is
 * an empty Error, which tests as "no error", so Init has to come before any use of them.
 */
#include "internal/app/api/apierrors/apierrors.h"

#include <grpcpp/grpcpp.h>

#include "pkg/api/v1/rpc.h"

namespace tarnwick::api::apierrors {

Error ErrIdentityNotFound;
Error ErrPermissionDenied;
Error ErrUnimplemented;
Error ErrUnauthenticated;
Error ErrInternalFailure;
Error ErrInvalidArgument;

void Init() {
  // The first value doubles as the "already done" mark: once it holds an error, a later call
  // leaves the whole set as it is.
  if (ErrIdentityNotFound) return;
  auto status = [](grpc::StatusCode code, const char* message) { return v1::RpcError(grpc::Status(code, message)); };
  ErrIdentityNotFound =
      status(grpc::StatusCode::INTERNAL, "failed to acquire an authenticated user's identity from the grpc request context");
  ErrPermissionDenied = status(grpc::StatusCode::PERMISSION_DENIED, "permission denied");
  ErrUnimplemented = status(grpc::StatusCode::UNIMPLEMENTED, "feature not yet implemented");
  ErrUnauthenticated = status(grpc::StatusCode::UNAUTHENTICATED, "request could not be authenticated, please login");
  ErrInternalFailure = status(grpc::StatusCode::INTERNAL, "internal failure");
  ErrInvalidArgument = status(grpc::StatusCode::INVALID_ARGUMENT, "invalid argument");
}

}  // namespace tarnwick::api::apierrors
