#pragma once
// Small per-project settings kept as text in app_state: the Google properties of a project and
// whether its exports go straight into its export folder.

#include <string>
#include <string_view>

#include "platform/base/guarded.h"
#include "platform/base/result.h"
#include "platform/db/connection.h"
#include "platform/json/record.h"

namespace lk::tools {

struct ProjectGoogleProperties {
    std::string gscProperty;
    std::string ga4Property;
};

struct ProjectExportSettings {
    bool saveToDirectory = false;
    std::string directory;
};

Result<ProjectGoogleProperties> load_project_google_properties(Guarded<db::Connection>& db,
                                                               const std::string& project_id);
Status save_project_google_properties(Guarded<db::Connection>& db, const std::string& project_id,
                                      const std::string& gsc_property, const std::string& ga4_property);
Result<ProjectExportSettings> load_project_export_settings(Guarded<db::Connection>& db,
                                                           const std::string& project_id);
// With save_to_directory the folder is validated, created and stored first; without it the
// folder is ignored and a stored one stays.
Status save_project_export_settings(Guarded<db::Connection>& db, const std::string& project_id,
                                    bool save_to_directory, std::string_view directory);

}  // namespace lk::tools

template <>
struct lk::json::Record<lk::tools::ProjectGoogleProperties> {
    using T = lk::tools::ProjectGoogleProperties;
    static constexpr std::string_view name = "ProjectGoogleProperties";
    static constexpr auto fields =
        std::make_tuple(required("gscProperty", &T::gscProperty), required("ga4Property", &T::ga4Property));
};

template <>
struct lk::json::Record<lk::tools::ProjectExportSettings> {
    using T = lk::tools::ProjectExportSettings;
    static constexpr std::string_view name = "ProjectExportSettings";
    static constexpr auto fields =
        std::make_tuple(required("saveToDirectory", &T::saveToDirectory), required("directory", &T::directory));
};
