#pragma once

// Shared pieces of provisioning: the provider's short name that the
// commands show, and the server side's start-up values (errors and the
// cloud call counter), which the client never reads.

#include <cstdint>
#include <memory>
#include <string>

#include "internal/pkg/observability/metrics.h"
#include "platform/error/error.h"

namespace tarnwick::provision {

// The provider's value name lower-cased, after its last "_": "aws" for
// PROVISION_PROVIDER_AWS, "9" for a number the enum lacks.
std::string GetProviderName(int32_t provider);

// Empty until Init.
extern Error ErrProviderUnspecified;
extern Error ErrMissingRequiredTag;
extern Error ErrProviderDoesNotExist;
extern Error ErrProviderNotConfigured;
extern Error ErrFailedToDeleteResource;
extern Error ErrFailedToDeleteNIC;
extern Error ErrMissingRequiredConfig;
extern Error ErrResourceNotManagedByServer;

// "tarnwick_cloud_calls_total" by cloud, subsystem and method; null until
// Init.
extern std::shared_ptr<observability::metrics::CounterVec> CloudCallCounter;

// Start-up; later calls do nothing.
void Init();

}  // namespace tarnwick::provision
