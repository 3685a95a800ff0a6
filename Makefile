# Entry points for people and CI; no flags needed. `make demo` and `make test`
# each install what they need first.
JOBS ?= $(shell nproc)
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)

DEB_PACKAGES := build-essential cmake pkg-config git ca-certificates \
  libmbedtls-dev libpcsclite-dev pcscd vsmartcard-vpcd libp11-kit-dev p11-kit \
  libgtest-dev libgmock-dev libbenchmark-dev libssl-dev opensc softhsm2 gnutls-bin openssl \
  libengine-pkcs11-openssl libnss3-tools python3-pykcs11 openssh-client openssh-server curl openvpn \
  p11-kit-modules default-jdk-headless firefox-esr \
  libwxgtk3.2-dev xvfb xdotool xclip x11-apps imagemagick \
  g++-mingw-w64-i686 binutils-mingw-w64-i686 dpkg-dev file \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64

# What `make fuzz` needs besides the build: clang with libFuzzer and the
# sanitizer runtimes. `make test` does not need them (it replays the corpora
# with g++).
FUZZ_PACKAGES := clang libclang-rt-14-dev
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := fuzz_card_responses fuzz_sm_unwrap fuzz_card_records fuzz_certificate_fields fuzz_unwrapped_key \
  fuzz_simulator_apdu fuzz_card_files fuzz_attribute_templates

.PHONY: all build deps test test-asan test-tsan fuzz demo bench windows test-windows pcsc-up pcsc-down package install clean

all: build

# Installs those of the Debian packages $(1) that are missing.
define install_missing
	@missing=$$(for p in $(1); do dpkg-query -W -f='$${Status}\n' $$p 2>/dev/null | grep -q '^install ok installed$$' || echo $$p; done); \
	if [ -n "$$missing" ]; then \
	  echo "installing:" $$missing; \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get update -qq && \
	  $(SUDO) env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $$missing; \
	fi
endef

deps:
	$(call install_missing,$(DEB_PACKAGES))

# The test layers the release build compiles and runs. CI passes
# "interop;gui": the sanitizer build runs the unit, card and api layers, so
# every test still runs once and the release build skips compiling them twice.
RELEASE_TEST_LAYERS ?= unit;card;api;interop;gui

# Debug information of the release build: full (-g) by default; CI passes
# -g1 (line tables: backtraces keep files and lines), which compiles about a
# third faster.
RELEASE_DEBUG_INFO ?= -g

build:
	cmake --preset default -DVT_TEST_LAYERS="$(RELEASE_TEST_LAYERS)" \
	  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 $(RELEASE_DEBUG_INFO) -DNDEBUG" \
	  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 $(RELEASE_DEBUG_INFO) -DNDEBUG" >/dev/null
	cmake --build --preset default -j $(JOBS)

test: deps build
	ctest --preset default -j $(JOBS)
	$(MAKE) test-asan

# ThreadSanitizer over the tests that run threads: the slot-event notifier
# and watcher, C_WaitForSlotEvent, the storm, and the platform's events and
# threads. Only their targets are built.
TSAN_TARGETS := device_events_card api_slot_events api_slot_storm unit_platform

test-tsan:
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS) --target $(TSAN_TARGETS)
	ctest --preset tsan -j $(JOBS)

# Only the test programs (and what they load) are built, with line tables
# for debug information (-g1: reports still give file and line): the sanitizers run
# the unit, card and api layers.
test-asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS) --target vt_tests
	ctest --preset asan -j $(JOBS)

fuzz: deps
	$(call install_missing,$(FUZZ_PACKAGES))
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	FUZZ_SECONDS=$(FUZZ_SECONDS) scripts/fuzz.sh

demo: deps build
	scripts/demo.sh

bench: deps build
	cmake --build --preset default -j $(JOBS) --target vt_bench
	scripts/bench.sh

windows: deps
	scripts/build-windows.sh

# The 64-bit Windows build of the module, the simulator's winscard.dll and the
# test programs that run on Windows, run under Wine.
test-windows: deps
	JOBS=$(JOBS) scripts/test-windows.sh

# Debian packages in build/packages: vantoriaa-pkcs11, vantoriaa-token-init,
# vantoriaa-simulator (cmake/VtPackage.cmake).
package: build
	cd build && cpack

# Into the system (prefix /usr), or under DESTDIR=...
install: build
	$(SUDO) cmake --install build

pcsc-up: build
	scripts/pcsc-up.sh

pcsc-down:
	scripts/pcsc-down.sh

clean:
	rm -rf build
