# Front door: configure and build with CMake into build/, run the tests
# through CTest.
BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE      ?= cmake
CTEST      ?= ctest

.PHONY: all deps check check-asan check-fuzz demo bench install package figures clean

all:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
	$(CMAKE) --build $(BUILD) -j $(JOBS)

deps:
	bash scripts/install-deps.sh

check: deps all
	bash scripts/cross/build.sh $(BUILD) $(JOBS)
	$(CTEST) --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) check-asan
	$(MAKE) check-fuzz

check-asan:
	$(CMAKE) -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DVELQUIST_SANITIZE=ON -DVELQUIST_PD_TESTS=OFF
	$(CMAKE) --build $(ASAN_BUILD) -j $(JOBS)
	$(CTEST) --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

check-fuzz:
	$(CMAKE) -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELQUIST_FUZZ=ON \
	  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	$(CMAKE) --build $(FUZZ_BUILD) -j $(JOBS)
	$(CTEST) --test-dir $(FUZZ_BUILD) --output-on-failure -j $(JOBS)

demo: deps all
	bash scripts/demo.sh $(BUILD)

bench: deps all
	bash scripts/bench.sh $(BUILD)

install: all
	bash scripts/install.sh $(BUILD)

package: all
	bash scripts/cross/build.sh $(BUILD) $(JOBS)
	bash scripts/package.sh $(BUILD)

figures: deps all
	bash scripts/figures.sh $(BUILD)

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD)
