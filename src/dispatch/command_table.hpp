// Building blocks of the command table: each entry declares its argument keys, and the lambda's
// parameters say what it needs. Parameters are filled in order:
//   AppHandle&            the application
//   const Call&           the call itself (raw body, headers)
//   SomeState&            a managed state, looked up by type
//   anything else         decoded from the next declared key
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bridge/app_handle.hpp"
#include "bridge/call.hpp"
#include "bridge/decode.hpp"

namespace velmor::table {

enum class Runs { sync, async };

struct Entry {
  std::string_view name;
  Runs runs;
  bool raw_body;  // the payload is bytes, not a JSON object
  std::function<CommandResult(AppHandle&, const Call&)> run;
  CallLane lane = CallLane::in_turn;

  // The same entry on another lane of the command lane: `sync(...).on(CallLane::own)`.
  Entry on(CallLane other) && {
    lane = other;
    return std::move(*this);
  }
};

std::string missing_key_message(std::string_view command, std::string_view key);
std::string bad_value_message(std::string_view command, std::string_view key, std::string_view why);
std::string missing_state_message(std::string_view command, std::string_view state);

template <class F>
struct Signature : Signature<decltype(&F::operator())> {};
template <class C, class R, class... A>
struct Signature<R (C::*)(A...) const> {
  using Params = std::tuple<A...>;
};

template <class P>
constexpr bool is_app = std::is_same_v<P, AppHandle&>;
template <class P>
constexpr bool is_call = std::is_same_v<P, const Call&>;
template <class P>
constexpr bool is_state = std::is_lvalue_reference_v<P> && ManagedState<std::remove_cvref_t<P>>;
template <class P>
constexpr bool is_key = !is_app<P> && !is_call<P> && !is_state<P>;

// Holds one resolved parameter until the command runs.
template <class P>
struct Slot {
  using Type = std::conditional_t<is_app<P>, AppHandle*,
               std::conditional_t<is_call<P>, const Call*,
               std::conditional_t<is_state<P>, std::shared_ptr<std::remove_cvref_t<P>>,
                                  std::optional<std::remove_cvref_t<P>>>>>;
};

template <class P>
decltype(auto) unwrap(typename Slot<P>::Type& slot) {
  if constexpr (is_app<P> || is_call<P> || is_state<P>) return *slot;
  else return std::move(*slot);
}

template <class Params, std::size_t I>
constexpr std::size_t key_position() {
  return []<std::size_t... J>(std::index_sequence<J...>) {
    return (std::size_t{0} + ... + (is_key<std::tuple_element_t<J, Params>> ? 1 : 0));
  }(std::make_index_sequence<I>{});
}

template <class Params>
constexpr std::size_t key_count() {
  return key_position<Params, std::tuple_size_v<Params>>();
}

// Where a decoded parameter's value comes from: the JSON argument object, or for raw-body
// commands the request's headers (lower-case names), each read as one JSON string.
enum class KeysIn { arguments, headers };

template <class P, KeysIn From, std::size_t N>
std::optional<std::string> resolve(typename Slot<P>::Type& slot, std::size_t key_index,
                                   const std::array<std::string_view, N>& keys, std::string_view command,
                                   AppHandle& app, const Call& call) {
  if constexpr (is_app<P>) {
    slot = &app;
  } else if constexpr (is_call<P>) {
    slot = &call;
  } else if constexpr (is_state<P>) {
    using S = std::remove_cvref_t<P>;
    slot = app.states ? app.states->get<S>() : nullptr;
    if (!slot) return missing_state_message(command, S::state_name);
  } else {
    std::string_view key = keys[key_index];
    Json from_header;
    const Json* args = call.json();
    if constexpr (From == KeysIn::headers) {
      from_header = Json::object();
      if (const std::string* value = call.header(std::string(key))) from_header[std::string(key)] = *value;
      args = &from_header;
    }
    auto it = args->find(key);
    if (it == args->end()) {
      // Optional arguments take a missing key as none, like null.
      if constexpr (is_optional_v<std::remove_cvref_t<P>>) {
        slot = std::remove_cvref_t<P>{};
        return std::nullopt;
      }
      return missing_key_message(command, key);
    }
    auto value = decode_value<std::remove_cvref_t<P>>(*it);
    if (!value) {
      if (value.error() == kInvalidId) return std::move(value.error());
      return bad_value_message(command, key, value.error());
    }
    slot = std::move(*value);
  }
  return std::nullopt;
}

template <std::size_t N, class F, KeysIn From = KeysIn::arguments>
std::function<CommandResult(AppHandle&, const Call&)> bind(std::string_view command,
                                                           std::array<std::string_view, N> keys, F f) {
  using Params = typename Signature<F>::Params;
  static_assert(key_count<Params>() == N, "each decoded parameter needs exactly one key");
  return [command, keys, f = std::move(f)](AppHandle& app, const Call& call) -> CommandResult {
    return [&]<std::size_t... I>(std::index_sequence<I...>) -> CommandResult {
      std::tuple<typename Slot<std::tuple_element_t<I, Params>>::Type...> slots;
      std::optional<std::string> error;
      // Parameters resolve in order and stop at the first failure, so no command code runs.
      ((error ? void() : void(error = resolve<std::tuple_element_t<I, Params>, From>(
                                  std::get<I>(slots), key_position<Params, I>(), keys, command, app, call))),
       ...);
      if (error) return std::unexpected(*error);
      return f(unwrap<std::tuple_element_t<I, Params>>(std::get<I>(slots))...);
    }(std::make_index_sequence<std::tuple_size_v<Params>>{});
  };
}

template <class... K, class F>
Entry sync(std::string_view name, F f, K... keys) {
  return Entry{name, Runs::sync, false, bind<sizeof...(K)>(name, {std::string_view(keys)...}, std::move(f))};
}

// A raw-body command's decoded parameters come from its headers, named in parameter order.
template <class... K, class F>
Entry sync_raw(std::string_view name, F f, K... headers) {
  return Entry{name, Runs::sync, true,
               bind<sizeof...(K), F, KeysIn::headers>(name, {std::string_view(headers)...}, std::move(f))};
}

// The long commands read their one record argument inside the task, on the blocking pool.
template <class F>
Entry async(std::string_view name, F f) {
  return Entry{name, Runs::async, false, bind<1>(name, {std::string_view("args")}, std::move(f))};
}

}  // namespace velmor::table
