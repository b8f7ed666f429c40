# Convenience front end over the CMake presets.
.PHONY: all build test asan tsan release install-deps clean

all: build

build:
	cmake --preset dev
	cmake --build --preset dev

test: build
	ctest --preset dev

release:
	cmake --preset release
	cmake --build --preset release

asan:
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

tsan:
	cmake --preset tsan
	cmake --build --preset tsan
	ctest --preset tsan

clean:
	rm -rf build
