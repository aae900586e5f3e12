# Front door: configure and build with CMake into build/, run the tests
# through CTest. Each target that runs something first installs the package
# sets it needs (scripts/install-deps.sh); `make` itself installs nothing.
# Other architectures' packages and Debian source packages come through a
# private apt state under $(BUILD)/cross (scripts/private-apt.sh): the
# system's apt sources, dpkg architectures and package lists stay as they are.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE      ?= cmake
CTEST      ?= ctest
DEPS        = bash scripts/install-deps.sh
# Extra CMake options for build/. The test tree and the benchmark stay
# configured there once a target has turned them on.
CONFIGURE  ?=

.PHONY: all deps check check-asan check-fuzz demo bench install package figures clean

all:
	@command -v $(CMAKE) >/dev/null || { echo "make: $(CMAKE) is missing;" \
	  "scripts/install-deps.sh build installs what building the object needs" >&2; exit 1; }
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CONFIGURE)
	$(CMAKE) --build $(BUILD) -j $(JOBS)

deps:
	$(DEPS) build demo cross test

check:
	$(DEPS) build demo cross test
	$(MAKE) all CONFIGURE="-DVELQUIST_TESTS=ON -DVELQUIST_BENCH=ON"
	bash scripts/cross/build.sh $(BUILD) $(JOBS)
	$(CTEST) --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) check-asan
	$(MAKE) check-fuzz

check-asan:
	$(DEPS) build test
	$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELQUIST_TESTS=ON \
	  -DVELQUIST_SANITIZE=ON -DVELQUIST_PD_TESTS=OFF
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	$(CTEST) --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

check-fuzz:
	$(DEPS) build test
	$(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQUIST_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS)
	$(CTEST) --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS)

demo:
	$(DEPS) build demo
	$(MAKE) all
	bash scripts/demo.sh $(BUILD)

bench:
	$(DEPS) build demo bench
	$(MAKE) all CONFIGURE=-DVELQUIST_BENCH=ON
	bash scripts/bench.sh $(BUILD)

install: all
	bash scripts/install.sh $(BUILD)

package:
	$(DEPS) build cross
	$(MAKE) all
	bash scripts/cross/build.sh $(BUILD) $(JOBS)
	bash scripts/package.sh $(BUILD)

figures:
	$(DEPS) build demo figures
	$(MAKE) all
	bash scripts/figures.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
