#include "shell/app_context.h"

#include "shell/product_values.h"

namespace zv {

const ApplicationContext& application_context() {
    static constexpr ApplicationContext context{
        .product =
            {
                .name = "Zorvane Backup Manager",
                .version = product_version,
                .identifier = product_identifier,
                .description = "Zorvane Backup Manager - Desktop Sync Agent",
                .package_name = "zorvane-backup-desktop",
            },
        .main_window =
            {
                .label = "main",
                .content_path = "index.html",
                .title = "Zorvane Backup Manager \u2014 Sync Agent",
                .width = 1320,
                .height = 820,
                .min_width = 960,
                .min_height = 640,
            },
    };
    return context;
}

}  // namespace zv
