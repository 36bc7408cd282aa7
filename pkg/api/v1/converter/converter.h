#pragma once

// Translation between the API messages and the policy model.

#include <vector>

#include "iam.pb.h"
#include "iamtypes.pb.h"
#include "internal/pkg/iam/iamtypes/iamtypes.h"
#include "platform/error/error.h"

namespace tarnwick::api::v1::converter {

// The model address of an API address; an absent message or an empty realm
// fails with "Realm must be specified".
Result<iam::iamtypes::IamObject> ToInternal(const IamObject* msg);

// A new API address with the model's six fields; an empty realm fails with
// "Realm must be specified".
Result<IamObject> IamObjectToAPI(const iam::iamtypes::IamObject& obj);

// One tree per condition, in order. A condition that names an operator the
// model does not know refuses the whole list: leaving that node out would
// make an allowing policy broader than written.
Result<std::vector<iam::iamtypes::Node>> ConditionsToNodes(
    const google::protobuf::RepeatedPtrField<Condition>& conditions);

// A new model policy; fails only as ConditionsToNodes does. The policy's own
// realm is copied as it is, empty or not.
Result<iam::iamtypes::Policy> ToInternal(const Policy& msg);

}  // namespace tarnwick::api::v1::converter
