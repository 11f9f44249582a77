#pragma once
// The service harness with what the provider tests add: the settings list per provider.
#include <gtest/gtest.h>

#include <string>

#include "platform/json/writer.h"
#include "services/web/service.h"
#include "service_harness.h"

namespace lk::web::testing {

using lk::testing::Answer;

class ProviderHarness : public lk::testing::ServiceHarness {
protected:
    // The provider's entry in GET /integrations.
    json::Value provider_entry(const std::string& token, std::string_view provider) {
        auto a = call("GET", "/integrations", "", token);
        EXPECT_EQ(a.status, 200) << a.raw.body;
        for (const auto& p : a["providers"].as_array()) {
            if (p.find("provider")->as_string() == provider) return p;
        }
        ADD_FAILURE() << "no entry for " << provider;
        return {};
    }
};

}  // namespace lk::web::testing
