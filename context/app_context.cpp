/*
 * Builds the application context from compiled-in literals and panics at the caller's location
 * when the version text does not parse as a semantic version. The default literals live in a
 * function-local static made on first use.
 */
#include "context/app_context.hpp"

#include "lib/core/panic.hpp"

namespace velmor::context {

const ContextLiterals& shipped_context_literals() {
  static const ContextLiterals literals{version_text, &permissions::shipped_policy_literals()};
  return literals;
}

std::string required_result_failure(std::string_view parser_error) {
  // A fixed prefix, then the parser's text: a parser error "bad" becomes the prefix followed by
  // "bad".
  std::string text = "called `Result::unwrap()` on an `Err` value: ";
  text += parser_error;
  return text;
}

AppContext build_app_context(BuiltInAssets assets, const ContextLiterals& literals, std::source_location where) {
  // Locals in construction order, so that a panic releases them innermost first
  // and the parse text goes last.
  std::string parse_text(literals.version_text);                               // 1
  AppSettings settings = make_app_settings(literals.version_text);             // 1-2
  auto assets_box = std::make_unique<const BuiltInAssets>(std::move(assets));  // 3
  // No product name gives an empty package name.
  std::string app_name = settings.product_name.value_or(std::string());        // 4
  // Parsing runs after settings, the assets box and the name exist, so a panic here releases those
  // before `parse_text`.
  auto version = semver::parse(parse_text);
  if (!version) panic(required_result_failure(version.error().text), where);
  PackageDetails package{std::move(app_name), std::move(*version), package_authors, package_description,
                         context::package_name};
  // Building access control may itself panic, reporting `where`.
  auto access = permissions::build_access_control(*literals.policy, where);  // 5-10
  return AppContext{std::move(settings),                                     // 11
                    std::move(package),  std::nullopt,          default_window_icon(),
                    std::move(access),   std::move(assets_box), std::nullopt};
}

}  // namespace velmor::context
