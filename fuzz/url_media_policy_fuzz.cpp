// URLs and the media policy: every URL the page, the service or a stored
// record hands in goes through Url::parse and the policy's judges.
#include <string>

#include "base/url.h"
#include "fuzz_check.h"
#include "policy/media_policy.h"

using namespace harmonova;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::text(data, size);
  const std::optional<Url> url = Url::parse(input);

  // The judges take any text and any parse result without failing.
  (void)MediaPolicy::ownPage(url);
  (void)MediaPolicy::bridgePage(url);
  (void)MediaPolicy::audio(input);
  (void)MediaPolicy::preparation(input);
  (void)MediaPolicy::identifier(input);
  (void)MediaPolicy::referenceIdentifier(input);
  (void)MediaPolicy::localIdentifier(input);
  if (const std::optional<std::string> page = MediaPolicy::sourceURL(input)) {
    fuzz::check(MediaPolicy::sourceURL(*page) == page, "a canonical page URL is its own canonical form");
  }
  if (!url) return 0;

  fuzz::check(url->text() == input, "a URL keeps its text as written");
  const std::optional<Url> again = Url::parse(url->text());
  fuzz::check(again.has_value(), "a parsed URL parses again");
  fuzz::check(again->scheme() == url->scheme() && again->host() == url->host() && again->port() == url->port() &&
                  again->path() == url->path() && again->queryItems() == url->queryItems(),
              "a parsed URL re-parses to the same parts");
  if (const std::optional<Url> rebuilt = url->withQueryItems(url->queryItems())) {
    fuzz::check(rebuilt->queryItems() == url->queryItems(), "query items survive a rebuild from them");
  }
  if (MediaPolicy::ownPage(url)) {
    fuzz::check(url->scheme() == "https" && url->host() == MediaPolicy::origin().host(), "own pages are the service's");
    fuzz::check(url->path().empty() || url->path().starts_with('/'), "an own page's path starts with /");
  }
  return 0;
}
