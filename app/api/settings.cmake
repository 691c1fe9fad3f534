# Settings fixed when the app is built. They are CMake cache variables
# (cmake -DZELVANE_API_BASE_URL=https://api.example.com ...), compiled into
# zelvane_app as C string literals and read through
# app/api/client/zelvane_build_settings.h. Each client validates the setting it uses
# when it is constructed; an empty or rejected setting leaves that client
# unconfigured, it does not stop the build.
#
# Include after add_library(zelvane_app ...).

set(ZELVANE_API_BASE_URL "" CACHE STRING
  "Base URL of the app's server API: https, or plain http only for loopback and Tailscale development hosts")
set(ZELVANE_PUBLIC_APP_URL "" CACHE STRING "Public web address of the app (links in e-mails and shared texts)")
set(ZELVANE_PUBLIC_APP_HOST "app.zelvane.example" CACHE STRING
  "Canonical host of the public web app: the only accepted e-mail redirect host, the built-in callback URL and the TOTP issuer")
set(ZELVANE_PUBLIC_SITE_HOST "zelvane.example" CACHE STRING
  "Host of the product's main public site: with ZELVANE_PUBLIC_APP_HOST, the only host an identity-verification return link may name")
set(ZELVANE_SUPABASE_URL "" CACHE STRING "Base URL of the hosted authentication service")
set(ZELVANE_SUPABASE_PUBLISHABLE_KEY "" CACHE STRING "Publishable key of the hosted authentication service")
set(ZELVANE_APP_BUILD_VERSION "${PROJECT_VERSION}" CACHE STRING
  "Build version sent in the client identity header (letters, digits, '.' and '-', at most 32)")
set(ZELVANE_APP_BUILD_NUMBER "920" CACHE STRING "Build number sent in the client identity header (1 to 10 digits)")
set(ZELVANE_DRAND_RELAY_URL "" CACHE STRING
  "Base URL of the drand relay the time-lock provider reads quicknet rounds from: https, or plain http only for loopback")
set(ZELVANE_KEY_AUTHORITY_ORIGIN "" CACHE STRING
  "Origin (https://host[:port]) of the Key Authority's provider; the endpoint is this plus /functions/v1/key-authority")
set(ZELVANE_KEY_AUTHORITY_RECEIPT_PINS "" CACHE STRING
  "The Key Authority receipt keys this build trusts: comma-separated version:thumbprint entries (RFC 7638 thumbprints)")
# The receipt key of zelvane-local-services (tools/local_services), version 1:
# the thumbprint of tools/local_services/development_receipt_key.pem, the key
# the tool signs receipts with (a test of the tool checks that they agree).
# Only the development build (ZELVANE_DEVELOPMENT_BUILD) trusts it, unless its
# configuration names other pins; every other build keeps the setting as given
# (empty by default).
set(ZELVANE_LOCAL_SERVICES_RECEIPT_PINS "1:wGZEWr5FgWLmutjvn3WsjDbtQB5OZygHVgqCSJh_JPk" CACHE INTERNAL
  "The receipt-key pin of zelvane-local-services")
if(ZELVANE_DEVELOPMENT_BUILD AND "${ZELVANE_KEY_AUTHORITY_RECEIPT_PINS}" STREQUAL "")
  set(ZELVANE_KEY_AUTHORITY_RECEIPT_PINS "${ZELVANE_LOCAL_SERVICES_RECEIPT_PINS}")
endif()

# NAME=<value as a C string literal>
function(zelvane_build_setting_definition out macro value)
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(REPLACE "\n" "\\n" value "${value}")
  set(${out} "${macro}=\"${value}\"" PARENT_SCOPE)
endfunction()

set(zelvane_build_setting_definitions "")
foreach(setting IN ITEMS API_BASE_URL PUBLIC_APP_URL PUBLIC_APP_HOST PUBLIC_SITE_HOST SUPABASE_URL SUPABASE_PUBLISHABLE_KEY APP_BUILD_VERSION APP_BUILD_NUMBER DRAND_RELAY_URL
    KEY_AUTHORITY_ORIGIN KEY_AUTHORITY_RECEIPT_PINS)
  zelvane_build_setting_definition(definition "ZELVANE_BUILD_SETTING_${setting}" "${ZELVANE_${setting}}")
  list(APPEND zelvane_build_setting_definitions "${definition}")
endforeach()

# Only the file that reads them needs the definitions; a changed setting then
# recompiles one file.
set_property(SOURCE "${CMAKE_CURRENT_LIST_DIR}/client/zelvane_build_settings.cpp" TARGET_DIRECTORY zelvane_app
  APPEND PROPERTY COMPILE_DEFINITIONS ${zelvane_build_setting_definitions})
