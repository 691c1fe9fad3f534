/*
 * Sorts a failed attempt into retryable or final by rethrowing the stored exception and matching
 * its type; z7RetryCanonical takes either function as a plain pointer.
 */
#include "app/key_authority/z7_key_authority_step_up.h"

namespace zelvane {

bool isRetryableZ7FinalizeFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const HttpTransportException&) {
    return true;
  } catch (const AsyncTimeoutException&) {
    return true;
  } catch (const ZelvaneApiException& error) {
    return error.statusCode() == 503;
  } catch (...) {
    return false;
  }
}

bool isRetryableZ7KeyAuthorityPostFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const KeyAuthorityTransportException& error) {
    // The empty status is tested first, so the dereference always has a value.
    return !error.statusCode() || *error.statusCode() >= 500;
  } catch (...) {
    return false;
  }
}

}  // namespace zelvane
