/*
 * Derives a provider's short display name from its enum value, and sets up the package's sentinel
 * errors and cloud call counter at start-up. The two halves are independent: GetProviderName needs
 * no Init.
 */
#include "internal/pkg/provision/provision.h"

#include <cctype>

#include "internal/pkg/logger/logger.h"
#include "pkg/api/v1/text.h"
#include "provision.pb.h"

namespace tarnwick::provision {

Error ErrProviderUnspecified;
Error ErrMissingRequiredTag;
Error ErrProviderDoesNotExist;
Error ErrProviderNotConfigured;
Error ErrFailedToDeleteResource;
Error ErrFailedToDeleteNIC;
Error ErrMissingRequiredConfig;
Error ErrResourceNotManagedByServer;
std::shared_ptr<observability::metrics::CounterVec> CloudCallCounter;

std::string GetProviderName(int32_t provider) {
  std::string name = api::v1::EnumString(api::v1::ProvisionProvider_descriptor(), provider);
  // The cast to unsigned char matters because tolower is undefined for negative values other than
  // EOF.
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  auto underscore = name.find_last_of('_');
  // PROVISION_PROVIDER_AWS is "provision_provider_aws" by now and yields "aws". Text without an
  // underscore, such as "9", is returned whole. A provider whose own name held an underscore would
  // keep just its last part.
  return underscore == std::string::npos ? name : name.substr(underscore + 1);
}

void Init() {
  // The counter is the mark that start-up has run. There is no lock here, so the first call must
  // finish before other threads use these values.
  if (CloudCallCounter) return;
  ErrProviderUnspecified = Error::Sentinel("provider unspecified");
  ErrMissingRequiredTag = Error::Sentinel("missing required tag");
  ErrProviderDoesNotExist = Error::Sentinel("configured provider does not exist");
  ErrProviderNotConfigured = Error::Sentinel("provider is not configured");
  ErrFailedToDeleteResource = Error::Sentinel("failed to delete resource with non-200 status code");
  ErrFailedToDeleteNIC = Error::Sentinel("failed to delete network interface with non-200 status code");
  ErrMissingRequiredConfig = Error::Sentinel("missing required configuration");
  ErrResourceNotManagedByServer =
      Error::Sentinel("the requested resource is not tagged as being managed by the provision service");

  CloudCallCounter = std::make_shared<observability::metrics::CounterVec>(
      observability::metrics::CounterOpts{.Name = "tarnwick_cloud_calls_total",
                                          .Help = "how many calls have been made since process start"},
      std::vector<std::string>{"cloud", "subsystem", "method"});
  // A refused registration is logged when a process-wide logger exists and otherwise dropped.
  // CloudCallCounter stays set either way, so callers can still count and a later Init does not
  // try again.
  if (Error err = observability::metrics::DefaultRegisterer().Register(CloudCallCounter); err) {
    if (auto l = logger::Global()) l->Log(logger::Level::Error, "Error registering Prometheus", {logger::String("error", err.Text())});
  }
}

}  // namespace tarnwick::provision
