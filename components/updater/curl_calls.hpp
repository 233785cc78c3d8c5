#pragma once

#include <curl/curl.h>

// The certificate settings of a request. Wine's Schannel checks no
// revocation, so whether it would stop a request shows only in the option
// that curl is given: a test puts a recorder in its place.
namespace velmor::updater {

using SetLongOptionCall = CURLcode (*)(CURL* curl, CURLoption option, long value);

struct CurlCalls {
  SetLongOptionCall set_tls_option = [](CURL* curl, CURLoption option, long value) {
    return curl_easy_setopt(curl, option, value);
  };
};

// The calls in use; curl's unless a test replaced them.
CurlCalls& curl_calls();

}  // namespace velmor::updater
