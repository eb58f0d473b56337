/*
 * Holds the fixed description of the product and its main window as one constant that callers
 * share by reference.
 */
#include "shell/app_context.h"

#include "commands/product_values.h"

namespace zv {

const ApplicationContext& application_context() {
    // Being constexpr, it needs no setup at run time, so each value named here must itself be a
    // compile-time constant.
    static constexpr ApplicationContext context{
        .product =
            {
                .name = product_name,
                .version = product_version,
                .identifier = product_identifier,
                .description = product_description,
                .package_name = desktop_program_name,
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
