! Makes isort_reference.txt: the integer sort written step by step from its
! definition (negate, sort increasing, negate back; single-precision pivot
! fraction), run on seeded tie-heavy inputs. Not built by the project:
!   gfortran -O0 -o /tmp/isort_reference isort_reference.f90
!   /tmp/isort_reference > isort_reference.txt
! Each case: "n k", then input ix, input iy, sorted ix, carried iy.
program isort_reference
  implicit none
  integer, parameter :: ncase = 60
  integer :: ix(200), iy(200), ix0(200), iy0(200)
  integer :: c, p, n, k, vmax
  integer(8) :: state
  integer, parameter :: kvals(4) = (/ 2, 1, -1, -2 /)
  state = 20261222_8
  do c = 1, ncase
    n = 2 + mod(int(next_value()), 39)
    if (c > 50) n = 100 + mod(int(next_value()), 100)
    k = kvals(1 + mod(c, 4))
    vmax = 1 + mod(int(next_value()), 6)
    if (mod(c, 5) == 0) vmax = 1000
    do p = 1, n
      ix0(p) = mod(int(next_value()), vmax) - vmax / 3
      iy0(p) = p
    end do
    ix(1:n) = ix0(1:n)
    iy(1:n) = iy0(1:n)
    call reference_sort(ix, iy, n, k)
    write (*, '(I0,1X,I0)') n, k
    write (*, '(*(I0,:,1X))') ix0(1:n)
    write (*, '(*(I0,:,1X))') iy0(1:n)
    write (*, '(*(I0,:,1X))') ix(1:n)
    write (*, '(*(I0,:,1X))') iy(1:n)
  end do
contains
  integer(8) function next_value()
    state = mod(state * 48271_8, 2147483647_8)
    next_value = state
  end function

  subroutine reference_sort(x, y, nv, kflag)
    integer, intent(inout) :: x(*), y(*)
    integer, intent(in) :: nv, kflag
    integer :: il(40), iu(40), i, j, m, ij, l, kk, t
    real :: r
    if (kflag < 0) x(1:nv) = -x(1:nv)
    r = 0.375
    m = 1
    i = 1
    j = nv
    if (nv > 1) then
      if (r <= 0.5898437) then
        r = r + 0.0390625
      else
        r = r - 0.21875
      end if
      outer: do
        ij = i + int(real(j - i) * r)
        t = x(ij)
        if (x(i) > t) then
          call exchange(x, y, i, ij, abs(kflag) == 2)
          t = x(ij)
        end if
        if (x(j) < t) then
          call exchange(x, y, j, ij, abs(kflag) == 2)
          t = x(ij)
          if (x(i) > t) then
            call exchange(x, y, i, ij, abs(kflag) == 2)
            t = x(ij)
          end if
        end if
        l = j
        kk = i
        do
          l = l - 1
          do while (x(l) > t)
            l = l - 1
          end do
          kk = kk + 1
          do while (x(kk) < t)
            kk = kk + 1
          end do
          if (kk > l) exit
          call exchange(x, y, kk, l, abs(kflag) == 2)
        end do
        if (l - i > j - kk) then
          il(m) = i
          iu(m) = l
          i = kk
        else
          il(m) = kk
          iu(m) = j
          j = l
        end if
        m = m + 1
        do while (j - i < 1)
          m = m - 1
          if (m == 0) exit outer
          i = il(m)
          j = iu(m)
        end do
      end do outer
    end if
    if (kflag < 0) x(1:nv) = -x(1:nv)
  end subroutine

  subroutine exchange(x, y, a, b, carry)
    integer, intent(inout) :: x(*), y(*)
    integer, intent(in) :: a, b
    logical, intent(in) :: carry
    integer :: h
    h = x(a); x(a) = x(b); x(b) = h
    if (carry) then
      h = y(a); y(a) = y(b); y(b) = h
    end if
  end subroutine
end program
